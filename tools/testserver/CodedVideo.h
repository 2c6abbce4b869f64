#pragma once
// Coded video from the committed fixtures, cut into frames and packed as "Rd8" or "Sd8"
// packets of one group of pictures each.
#include <cstdint>
#include <string>
#include <vector>

namespace testserver {

enum class VideoCodec { H264, Mpeg4 };
enum class VideoPacketForm { Rd8, Sd8 };

using CodedFrame = std::vector<std::uint8_t>;

// H.264 Annex B with an access unit delimiter (00 00 00 01 09) before every frame.
std::vector<CodedFrame> SplitH264Frames(const std::vector<std::uint8_t>& stream);
// MPEG-4 part 2: a frame runs from the first start code after a VOP (or the stream start)
// to the next such place, so the headers before a VOP travel with it.
std::vector<CodedFrame> SplitMpeg4Frames(const std::vector<std::uint8_t>& stream);

// The frames and their times (OLE dates) as one packet.
std::vector<std::uint8_t> MakeRd8Packet(const std::vector<const CodedFrame*>& frames,
                                        const std::vector<double>& times);
std::vector<std::uint8_t> MakeSd8Packet(const std::vector<const CodedFrame*>& frames,
                                        const std::vector<double>& times);

// One fixture clip. Every group starts with a key frame and its stream headers, so each
// group decodes on its own.
class CodedVideoClip {
public:
    static constexpr int kGroupLength = 6;
    static constexpr double kFrameSeconds = 0.04;

    // Reads <fixturesFolder>/video/<h264|mpeg4>_<W>x<H>.<h264|m4v>; an empty clip when missing.
    CodedVideoClip(const std::string& fixturesFolder, VideoCodec codec, int width, int height);

    bool Empty() const { return groups_ == 0; }
    int GroupCount() const { return groups_; }
    VideoCodec Codec() const { return codec_; }
    // Group (index modulo the group count) as a packet, its frames timed from `start` on.
    std::vector<std::uint8_t> GroupPacket(long index, double start, VideoPacketForm form) const;

private:
    VideoCodec codec_;
    std::vector<CodedFrame> frames_;
    int groups_ = 0;
};

}  // namespace testserver
