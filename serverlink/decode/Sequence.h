#pragma once
// The coded data of some frames with their frame times: one sequence packet, parsed.
// Sequences are recycled, so Reset keeps the buffers' capacity.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace processing {

struct Sequence {
    int decodedCount = 0;     // frames taken from it
    int timeIndex = 0;        // next entry of the time table
    int startCodeKind = 0;    // 1: 00 00 01, 2: 00 00 00 01
    int framesPerSecond = 0;  // "Rd8" only
    double duration = 0;      // days; "Rd8" only
    std::uint8_t zero = 0;
    std::uint8_t hasTimeTable = 0;  // 1 for "Rd8"
    std::uint8_t decoderFlag = 0;   // handed to the decoder; always 0
    std::uint8_t fed = 0;           // its data has been handed to the decoder
    std::vector<double> times;
    std::vector<std::uint8_t> data;           // copy mode
    const std::uint8_t* dataPointer = nullptr;  // no-copy mode: into the caller's packet
    std::size_t dataLength = 0;

    void Reset();
    int FrameCount() const { return static_cast<int>(times.size()); }
    const std::uint8_t* Bytes() const { return dataPointer ? dataPointer : data.data(); }
    std::size_t ByteCount() const { return dataPointer ? dataLength : data.size(); }
    // The time of the frame at the read position; past the end of the table the last one,
    // so a decoder that yields more frames than the table lists never reads out of it.
    double TimeAtIndex() const;
};

}  // namespace processing
