/*
 * Parses the two packet forms into a Sequence. ParseSequencePacket resets the sequence, requires
 * more than 23 bytes and picks the form by the leading 32-bit magic. It then hands off to ParseRd8
 * or ParseSd8. On any failure, on a result without times, or on one without data in copy mode, it
 * resets the sequence again, so a rejected packet leaves it empty. Fields are copied out with
 * memcpy, in host byte order.
 */
#include "serverlink/decode/SequencePacket.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kRd8Magic = 0x00386452;
constexpr std::uint32_t kSd8Magic = 0x00386453;
constexpr std::uint64_t kRd8Header = 28;
constexpr std::uint64_t kSd8Header = 24;

template <typename T>
T ReadLE(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// 2 for 00 00 00 01, 1 for 00 00 01, 0 for none; `size` is at least 4.
int StartCodeKind(const std::uint8_t* data) {
    if (data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 2;
    if (data[0] == 0 && data[1] == 0 && data[2] == 1) return 1;
    return 0;
}

bool ParseRd8(const std::uint8_t* packet, std::uint64_t length, processing::Sequence& sequence,
              bool copy) {
    // As read here, an Rd8 packet holds its data length at +8 and its frame count at +20. Then
    // come count 8-byte times from +28, then the data.
    const std::int32_t count = ReadLE<std::int32_t>(packet + 20);
    const std::uint64_t dataLength = ReadLE<std::uint32_t>(packet + 8);
    // A packet without a frame time would give frames no time at all.
    if (count < 1) return false;
    // In 64 bits, 28 plus 8 times any int32 count cannot overflow. Both the table end and the data
    // end are checked against length before anything is read, and the 4-byte minimum lets
    // StartCodeKind read its bytes.
    const std::uint64_t tableEnd = kRd8Header + 8 * static_cast<std::uint64_t>(count);
    if (tableEnd > length || dataLength < 4 || tableEnd + dataLength > length) return false;
    const std::uint8_t* data = packet + tableEnd;
    sequence.startCodeKind = StartCodeKind(data);
    if (sequence.startCodeKind == 0) return false;
    sequence.times.resize(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k) {
        sequence.times[static_cast<std::size_t>(k)] = ReadLE<double>(packet + kRd8Header + 8 * k);
    }
    const double span = sequence.times.back() - sequence.times.front();
    if (count >= 2 && span > 0) {
        // Times are in days, so span*86400 is seconds. Example: 26 times spanning 1/86400 day give
        // floor(25/1+0.5) = 25 frames per second.
        const double rate = std::floor((count - 1) / (span * 86400.0) + 0.5);
        sequence.framesPerSecond = rate >= INT_MAX ? INT_MAX : static_cast<int>(rate);
        // The mean frame interval times the frame count. With the 26 times above, that is
        // 1/86400/25*26, about 1.04 seconds in days.
        sequence.duration = span / (count - 1) * count;
    }
    sequence.hasTimeTable = 1;
    if (copy) {
        sequence.data.assign(data, data + dataLength);
    } else {
        sequence.dataPointer = data;
        sequence.dataLength = static_cast<std::size_t>(dataLength);
    }
    return true;
}

bool ParseSd8(const std::uint8_t* packet, std::uint64_t length, processing::Sequence& sequence,
              bool copy) {
    // Each Sd8 record is a 24-byte header, with its time at +8 and its length at +16, followed by
    // its data. A record whose data has no start code is stepped over without a time. In no-copy
    // mode only the first kept record's data is pointed to, while times still gets one entry for
    // each kept record.
    std::uint64_t at = 0;
    while (at < length) {
        if (length - at < kSd8Header) return false;
        const std::uint64_t recordLength = ReadLE<std::uint32_t>(packet + at + 16);
        // Comparing against a subtraction keeps at+24+recordLength from overflowing; the check
        // above guarantees length-at is at least 24.
        if (recordLength > length - at - kSd8Header) return false;
        const std::uint8_t* data = packet + at + kSd8Header;
        const int kind = recordLength >= 4 ? StartCodeKind(data) : 0;
        if (kind != 0) {
            if (sequence.times.empty()) sequence.startCodeKind = kind;
            sequence.times.push_back(ReadLE<double>(packet + at + 8));
            if (copy) {
                sequence.data.insert(sequence.data.end(), data, data + recordLength);
            } else if (!sequence.dataPointer) {
                sequence.dataPointer = data;
                sequence.dataLength = static_cast<std::size_t>(recordLength);
            }
        }
        at += kSd8Header + recordLength;
    }
    return true;
}

}  // namespace

bool ParseSequencePacket(const std::uint8_t* packet, unsigned length,
                         processing::Sequence& sequence, bool copy) {
    sequence.Reset();
    // 24 bytes cover one Sd8 record header; Rd8's 28-byte header is checked separately below.
    if (!packet || length <= 23) return false;
    const std::uint32_t magic = ReadLE<std::uint32_t>(packet);
    bool parsed = false;
    if (magic == kRd8Magic) {
        parsed = length >= kRd8Header && ParseRd8(packet, length, sequence, copy);
    } else if (magic == kSd8Magic) {
        parsed = ParseSd8(packet, length, sequence, copy);
    }
    if (!parsed || (copy && sequence.data.empty()) || sequence.times.empty()) {
        sequence.Reset();
        return false;
    }
    return true;
}
