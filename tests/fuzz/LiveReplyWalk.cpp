// The registry's walk over a live-picture reply: input is a form byte (72- or 48-byte
// records), a record count, the record block and the data parts. Every view the walk gives
// lies inside the data, has the announced size, and the records it takes never claim more
// than the data holds.
#include <vector>

#include "FuzzCheck.h"
#include "serverlink/protocol/PacketProtocol.h"
#include "serverlink/registry/LiveReplyWalk.h"

using fuzzcheck::Inside;
using fuzzcheck::Require;

namespace {

std::size_t Present(std::int32_t length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t recordSize = (input[0] & 1) ? zor::kCamReqExSize : zor::kCamReqSize;
    std::size_t count = input[1] % 33;
    std::size_t at = 2;
    std::vector<zor::TRealCamReqFromServerEX> records;
    while (records.size() < count && size - at >= recordSize) {
        zor::TRealCamReqFromServerEX record;
        Require(zor::DecodeLiveRecord(input + at, size - at, record, recordSize), "a whole record decodes");
        records.push_back(record);
        at += recordSize;
    }
    count = records.size();
    const std::vector<std::uint8_t> data(input + at, input + size);

    LiveReplyWalk walk(data.data(), data.size());
    std::uint64_t used = 0;
    for (const auto& record : records) {
        ReplyPart part;
        const std::uint64_t need = LiveDataSize(&record, 1);
        const bool fits = need <= data.size() - used;
        const bool taken = walk.Take(record, part);
        Require(taken == fits, "a record is taken exactly when its parts fit in what is left");
        if (!taken) continue;
        Require(part.camera == record.camera && part.frameId == record.frameId, "the record's own camera and frame");
        Require(part.pictureSize == Present(record.part3Length), "the picture has its announced size");
        Require(part.blockSize == Present(record.part4Length), "the block update has its announced size");
        Require(Inside(part.picture, part.pictureSize, data.data(), data.size()), "the picture lies in the data");
        Require(Inside(part.block, part.blockSize, data.data(), data.size()), "the block update lies in the data");
        const std::uint8_t* start = data.data() + used;
        Require(part.picture == start + Present(record.part1Length) + Present(record.part2Length),
                "the picture follows the record's first two parts");
        used += need;
    }
    Require(used <= data.size(), "the records taken never claim more than the data");
    return 0;
}
