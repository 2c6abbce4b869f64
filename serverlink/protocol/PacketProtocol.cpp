#include "serverlink/protocol/PacketProtocol.h"

namespace zor {

FrameCheck CheckRequestFrame(const std::uint8_t* data, std::size_t size, std::uint32_t maxTotalLength) {
    constexpr std::size_t kLengthEnd = header_layout::kTotalLength + sizeof(std::uint32_t);
    if (data == nullptr || size < kLengthEnd) return {FrameState::NeedMore, 0};
    const auto total = ReadLE<std::uint32_t>(data + header_layout::kTotalLength);
    if (total < kHeaderSize || total > maxTotalLength) return {FrameState::Invalid, total};
    if (size < total) return {FrameState::NeedMore, total};
    return {FrameState::Complete, total};
}

std::size_t LiveRecordSize(std::uint16_t protocolWord) {
    return protocolWord >= kExtendedRecordWord ? kCamReqExSize : kCamReqSize;
}

void AppendLiveRecord(std::vector<std::uint8_t>& out, const TRealCamReqFromServerEX& record, std::size_t recordSize) {
    if (recordSize == kCamReqExSize)
        AppendRecord(out, record);
    else
        AppendRecord(out, static_cast<const TRealCamReqFromServer&>(record));
}

bool DecodeLiveRecord(const std::uint8_t* data, std::size_t size, TRealCamReqFromServerEX& record,
                      std::size_t recordSize) {
    if (recordSize == kCamReqExSize) return DecodeRecord(data, size, record);
    return DecodeRecord(data, size, static_cast<TRealCamReqFromServer&>(record));
}

LivePartLengths LivePartOrder(const TRealCamReqFromServerEX& r, bool extended) {
    LivePartLengths parts;
    parts.lengths = {r.part1Length, r.part2Length, r.part3Length, r.part4Length, r.part5Length, r.part6Length};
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
