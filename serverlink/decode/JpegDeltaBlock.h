#pragma once
// The block part that may follow a JPEG frame: a mask of the 8x8 blocks of the picture that
// changed and a patch JPEG holding those blocks. Pure parsing: the header is checked against
// the bytes at hand and nothing past them is read.
#include <cstddef>
#include <cstdint>

struct JpegDeltaBlock {
    static constexpr std::size_t kHeaderSize = 22;

    std::int32_t maskLength = 0;    // M, bytes
    std::int32_t patchColumns = 0;  // C, blocks
    std::int32_t patchRows = 0;     // R, blocks
    std::int32_t width = 0;         // of the picture, pixels
    std::int32_t height = 0;
    const std::uint8_t* mask = nullptr;   // M bytes, into the caller's bytes
    const std::uint8_t* patch = nullptr;  // the patch JPEG, into the caller's bytes
    std::size_t patchLength = 0;
};

// True for a block that begins F3 C9, has a mask and a patch grid of at least one block,
// and whose mask fits in its bytes.
bool ReadJpegDeltaBlock(const std::uint8_t* bytes, std::size_t count, JpegDeltaBlock& block);
