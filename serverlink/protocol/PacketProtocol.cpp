/*
 * Implements the request framing rule and the live-picture record helpers. CheckRequestFrame waits
 * for the first eight bytes, reads the signed total length at +4 and hands it to FrameRequest,
 * which classifies the request and, through Missing, says how many bytes to wait for. The record
 * helpers choose the 48- or 72-byte form from a record size, so a caller derives it once with
 * LiveRecordSize and passes the same value to encoding and decoding.
 */
#include "serverlink/protocol/PacketProtocol.h"

#include <algorithm>
#include <cstdint>

namespace zor {

namespace {

// The header is asked for first: until it is whole, only its rest counts as missing.
std::size_t Missing(std::size_t size, std::uint64_t total) {
    // Example: 30 bytes at hand with a total of 200 gives 50, the rest of the header; 100 bytes
    // gives 100; 250 gives 0.
    if (size < kHeaderSize) return kHeaderSize - size;
    return size < total ? static_cast<std::size_t>(total - size) : 0;
}

}  // namespace

FrameCheck FrameRequest(std::size_t size, std::int64_t totalLength, std::uint64_t maxTotalLength) {
    // A total of 40 or -1 gives HeaderOnly with 80, missing only what the header still lacks.
    if (totalLength < static_cast<std::int64_t>(kHeaderSize))
        return {FrameState::HeaderOnly, kHeaderSize, Missing(size, kHeaderSize)};
    const auto total = static_cast<std::uint64_t>(totalLength);
    // Clamped because FrameCheck holds 32 bits while FrameRequest accepts any 64-bit total.
    const auto shown = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    // TooLong is decided before the payload arrives, so the request can be rejected without
    // waiting for it.
    if (total > maxTotalLength) return {FrameState::TooLong, shown, Missing(size, total)};
    if (size < total) return {FrameState::NeedMore, shown, Missing(size, total)};
    return {FrameState::Complete, shown, 0};
}

FrameCheck CheckRequestFrame(const std::uint8_t* data, std::size_t size, std::uint32_t maxTotalLength) {
    // The length field ends at byte 8.
    constexpr std::size_t kLengthEnd = header_layout::kTotalLength + sizeof(std::uint32_t);
    if (data == nullptr) return {FrameState::NeedMore, 0, kHeaderSize};
    // With 5 bytes in, 75 are reported missing.
    if (size < kLengthEnd) return {FrameState::NeedMore, 0, kHeaderSize - size};
    // Read as signed, so 0xFFFFFFFF becomes -1 and the request is HeaderOnly.
    return FrameRequest(size, ReadLE<std::int32_t>(data + header_layout::kTotalLength), maxTotalLength);
}

std::size_t LiveRecordSize(std::uint16_t protocolWord) {
    // A word of 701 gives 48, 702 gives 72.
    return protocolWord >= kExtendedRecordWord ? kCamReqExSize : kCamReqSize;
}

void AppendLiveRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServerEX& record, std::size_t recordSize) {
    // Any size other than 72 takes the 48-byte form.
    if (recordSize == kCamReqExSize)
        AppendRecord(out, record);
    else
        AppendRecord(out, static_cast<const TRealCamReqFromServer&>(record));
}

bool DecodeLiveRecord(const std::uint8_t* data, std::size_t size, TRealCamReqFromServerEX& record,
                      std::size_t recordSize) {
    if (recordSize == kCamReqExSize) return DecodeRecord(data, size, record);
    // Through the base reference only the first 48 bytes are decoded, so the extension fields keep
    // their values.
    return DecodeRecord(data, size, static_cast<TRealCamReqFromServer&>(record));
}

LivePartLengths LivePartOrder(const TRealCamReqFromServerEX& r, bool extended) {
    LivePartLengths parts;
    parts.lengths = {r.part1Length, r.part2Length, r.part3Length, r.part4Length, r.part5Length, r.part6Length};
    // All six lengths are filled in wire order; a count of 5 leaves part 6 out.
    parts.count = extended ? 6 : 5;
    return parts;
}

std::uint64_t LivePartsSize(const LivePartLengths& parts) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < parts.count; ++i)
        if (parts.lengths[i] > 0) sum += static_cast<std::uint64_t>(parts.lengths[i]);
    return sum;
}

}  // namespace zor
