/*
 * Walks a live-picture reply's data parts record by record. Take sizes each record the way
 * LiveDataSize does and refuses one that runs past the data. Otherwise it points the picture and
 * block views past parts 1 and 2 and moves the cursor on.
 */
#include "serverlink/registry/LiveReplyWalk.h"

#include "serverlink/protocol/PacketProtocol.h"

namespace {

std::uint64_t PartLength(std::int32_t length) {
    return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

// The client leaves part 6 absent in a short record, so all six count.
std::uint64_t RecordDataSize(const zor::TRealCamReqFromServerEX& r) {
    return zor::LivePartsSize(zor::LivePartOrder(r, true));
}

}  // namespace

std::uint64_t LiveDataSize(const zor::TRealCamReqFromServerEX* records, std::size_t count) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) total += RecordDataSize(records[i]);
    return total;
}

bool LiveReplyWalk::Take(const zor::TRealCamReqFromServerEX& record, ReplyPart& out) {
    const std::uint64_t recordSize = RecordDataSize(record);
    // Subtracting from size_ keeps the test from wrapping: size 100, cursor 90, record 20 gives 20
    // > 10, so false.
    if (recordSize > size_ - cursor_) return false;
    std::size_t at = cursor_ + PartLength(record.part1Length) + PartLength(record.part2Length);
    out.camera = record.camera;
    out.time = record.time;
    out.frameId = record.frameId;
    out.pictureSize = PartLength(record.part3Length);
    out.picture = data_ + at;
    at += out.pictureSize;
    out.blockSize = PartLength(record.part4Length);
    out.block = data_ + at;
    cursor_ += recordSize;
    return true;
}
