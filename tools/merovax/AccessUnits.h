#pragma once
// Tells H.264 from MPEG-4 part 2 by the bitstream, and cuts an Annex-B run of whole frames
// into one piece per frame, so that each frame goes to the decoder as its own packet.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace merovax {

enum class Codec { Unknown, H264, Mpeg4 };

Codec DetectCodec(const std::uint8_t* data, std::size_t size);

struct Piece {
    std::size_t offset;
    std::size_t size;
};

// Pieces in stream order; bytes before the first start code belong to the first piece.
void SplitFrames(Codec codec, const std::uint8_t* data, std::size_t size, std::vector<Piece>& out);

}  // namespace merovax
