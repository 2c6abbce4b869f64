/*
 * Loads a raw H.264 or MPEG-4 part 2 fixture and cuts it into one piece per frame. Fixed-length
 * groups of those pieces are wrapped as Rd8 or Sd8 packets stamped with per-frame times. The
 * constructor reads and cuts the file once, and GroupPacket picks a group by index, wrapping
 * around. A missing file leaves the clip with no groups, so GroupPacket returns an empty packet.
 */
#include "tools/testserver/CodedVideo.h"

#include "serverlink/protocol/LittleEndian.h"
#include "common/TimeHelpers.h"

#include <fstream>
#include <iterator>

namespace testserver {

namespace {

constexpr std::uint8_t kVopCode = 0xB6;

// Positions of the 00 00 01 of every start code.
std::vector<std::size_t> StartCodes(const std::vector<std::uint8_t>& s) {
    std::vector<std::size_t> at;
    // `i + 3 < size` keeps the byte after each start code in range, which both splitters read at
    // at+3.
    for (std::size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) at.push_back(i);
    return at;
}

std::vector<CodedFrame> Cut(const std::vector<std::uint8_t>& s, const std::vector<std::size_t>& starts) {
    std::vector<CodedFrame> frames;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Each piece runs to the next start or to the end. Bytes before the first start belong to
        // no frame.
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : s.size();
        frames.emplace_back(s.begin() + starts[i], s.begin() + end);
    }
    return frames;
}

void AppendLE32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    zor::WriteLE<std::uint32_t>(out.data() + at, value);
}

}  // namespace

std::vector<CodedFrame> SplitH264Frames(const std::vector<std::uint8_t>& stream) {
    std::vector<std::size_t> starts;
    for (const std::size_t at : StartCodes(stream))
        if (at > 0 && stream[at - 1] == 0 && (stream[at + 3] & 0x1F) == 9) starts.push_back(at - 1);
    return Cut(stream, starts);
}

std::vector<CodedFrame> SplitMpeg4Frames(const std::vector<std::uint8_t>& stream) {
    std::vector<std::size_t> starts;
    // True at first, so the first start code opens a frame. Afterwards a frame opens only at the
    // start code after a VOP, so the headers before a VOP stay with it.
    bool afterVop = true;
    for (const std::size_t at : StartCodes(stream)) {
        if (afterVop) starts.push_back(at);
        afterVop = stream[at + 3] == kVopCode;
    }
    return Cut(stream, starts);
}

std::vector<std::uint8_t> MakeRd8Packet(const std::vector<const CodedFrame*>& frames,
                                        const std::vector<double>& times) {
    std::size_t dataLength = 0;
    for (const CodedFrame* f : frames) dataLength += f->size();
    // A 28-byte header is followed by one 8-byte little-endian double per time. The frames' bytes
    // follow back to back, and header bytes not set stay zero.
    const std::size_t tableEnd = 28 + 8 * times.size();
    std::vector<std::uint8_t> out(tableEnd, 0);
    out[0] = 'R';
    out[1] = 'd';
    out[2] = '8';
    AppendLE32(out, 8, static_cast<std::uint32_t>(dataLength));
    AppendLE32(out, 20, static_cast<std::uint32_t>(times.size()));
    for (std::size_t i = 0; i < times.size(); ++i) zor::WriteLE<double>(out.data() + 28 + 8 * i, times[i]);
    for (const CodedFrame* f : frames) out.insert(out.end(), f->begin(), f->end());
    return out;
}

std::vector<std::uint8_t> MakeSd8Packet(const std::vector<const CodedFrame*>& frames,
                                        const std::vector<double>& times) {
    std::vector<std::uint8_t> out;
    // Each frame gets its own 24-byte header, with its time at offset 8 and its length at 16.
    // Entries beyond the shorter of the two lists are dropped.
    for (std::size_t i = 0; i < frames.size() && i < times.size(); ++i) {
        const std::size_t at = out.size();
        out.resize(at + 24, 0);
        out[at] = 'S';
        out[at + 1] = 'd';
        out[at + 2] = '8';
        zor::WriteLE<double>(out.data() + at + 8, times[i]);
        AppendLE32(out, at + 16, static_cast<std::uint32_t>(frames[i]->size()));
        out.insert(out.end(), frames[i]->begin(), frames[i]->end());
    }
    return out;
}

CodedVideoClip::CodedVideoClip(const std::string& fixturesFolder, VideoCodec codec, int width, int height)
    : codec_(codec) {
    const bool h264 = codec == VideoCodec::H264;
    const std::string path = fixturesFolder + "/video/" + (h264 ? "h264_" : "mpeg4_") + std::to_string(width) +
                             "x" + std::to_string(height) + (h264 ? ".h264" : ".m4v");
    std::ifstream file(path, std::ios::binary);
    if (!file) return;
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    frames_ = h264 ? SplitH264Frames(stream) : SplitMpeg4Frames(stream);
    // Integer division drops trailing frames that do not fill a group. With 25 frames and a group
    // length of 10, there are two groups and five frames go unused.
    groups_ = static_cast<int>(frames_.size() / kGroupLength);
}

std::vector<std::uint8_t> CodedVideoClip::GroupPacket(long index, double start, VideoPacketForm form) const {
    if (groups_ == 0) return {};
    // The double modulo wraps negative indices too: with 3 groups, index -1 gives ((-1 % 3) + 3) %
    // 3 = 2.
    const std::size_t first = static_cast<std::size_t>(((index % groups_) + groups_) % groups_) * kGroupLength;
    std::vector<const CodedFrame*> frames;
    std::vector<double> times;
    for (int k = 0; k < kGroupLength; ++k) {
        frames.push_back(&frames_[first + k]);
        // Frames are kFrameSeconds apart, converted to days so they match the OLE-date start.
        times.push_back(start + k * kFrameSeconds / kSecondsPerDay);
    }
    return form == VideoPacketForm::Rd8 ? MakeRd8Packet(frames, times) : MakeSd8Packet(frames, times);
}

}  // namespace testserver
