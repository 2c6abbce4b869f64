#pragma once
// Coded-video fixtures cut into frames, and the two sequence packet forms built from them.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestPaths.h"

namespace testvideo {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFixture(const std::string& name) {
    std::ifstream in(testsupport::FixturesFolder() + "/video/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixtures' own delimiters (see make_coded_video.sh): an access unit delimiter before
// every H.264 frame, a VOP start code at every MPEG-4 frame, headers going with frame one.
// The headers that MPEG-4 repeats before a later key frame (from its VOS start code on)
// go with that frame too, as a camera's server sends them.
inline std::vector<Bytes> SplitFrames(const Bytes& stream, bool h264) {
    const Bytes mark = h264 ? Bytes{0, 0, 0, 1, 9} : Bytes{0, 0, 1, 0xB6};
    const Bytes headers = {0, 0, 1, 0xB0};
    std::vector<std::size_t> starts;
    std::size_t headersAt = stream.size();
    for (std::size_t i = 0; i + mark.size() <= stream.size(); ++i) {
        if (!h264 && std::memcmp(stream.data() + i, headers.data(), headers.size()) == 0) headersAt = i;
        if (std::memcmp(stream.data() + i, mark.data(), mark.size()) == 0) {
            starts.push_back(headersAt < i ? headersAt : i);
            headersAt = stream.size();
        }
    }
    if (!starts.empty()) starts[0] = 0;
    std::vector<Bytes> frames;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        frames.emplace_back(stream.begin() + starts[k], stream.begin() + end);
    }
    return frames;
}

inline std::vector<Bytes> FixtureFrames(const std::string& name) {
    return SplitFrames(ReadFixture(name), name.rfind("h264", 0) == 0);
}

template <typename T>
void Put(Bytes& out, std::size_t at, T value) {
    if (out.size() < at + sizeof(T)) out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &value, sizeof(T));
}

inline Bytes Join(const std::vector<Bytes>& frames, std::size_t first, std::size_t count) {
    Bytes data;
    for (std::size_t k = first; k < first + count; ++k) data.insert(data.end(), frames[k].begin(), frames[k].end());
    return data;
}

inline Bytes MakeRd8(const Bytes& data, const std::vector<double>& times) {
    Bytes packet(28 + 8 * times.size(), 0);
    Put<std::uint32_t>(packet, 0, 0x00386452);
    Put<std::uint32_t>(packet, 8, static_cast<std::uint32_t>(data.size()));
    Put<std::int32_t>(packet, 20, static_cast<std::int32_t>(times.size()));
    for (std::size_t k = 0; k < times.size(); ++k) Put<double>(packet, 28 + 8 * k, times[k]);
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

// One record per frame.
inline Bytes MakeSd8(const std::vector<Bytes>& frames, const std::vector<double>& times) {
    Bytes packet;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::size_t at = packet.size();
        packet.resize(at + 24, 0);
        if (k == 0) Put<std::uint32_t>(packet, at, 0x00386453);
        Put<double>(packet, at + 8, times[k]);
        Put<std::uint32_t>(packet, at + 16, static_cast<std::uint32_t>(frames[k].size()));
        packet.insert(packet.end(), frames[k].begin(), frames[k].end());
    }
    return packet;
}

// Frame times `stepMs` apart from `start` (an OLE date).
inline std::vector<double> Times(double start, std::size_t count, double stepMs) {
    std::vector<double> times;
    for (std::size_t k = 0; k < count; ++k) times.push_back(start + k * stepMs / 86400000.0);
    return times;
}

}  // namespace testvideo
