// Live pictures (command 0x00F3, both record forms) and camera status.
#include <algorithm>
#include <limits>

#include "common/TimeHelpers.h"
#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

// Far above 32 pictures of the largest size a camera sends; more means a broken stream.
constexpr std::uint64_t kMaxLiveReplyBytes = 256ull * 1024 * 1024;

// Nothing counts received bytes, so this never holds a request back; it is kept so that a
// traffic limit can work once something does.
bool TrafficAllows(const TServerDM& server) {
    const double milliseconds = (NowAsOleDate() - server.openTime) * 86'400'000.0;
    if (!(milliseconds >= 1.0)) return true;
    return static_cast<double>(server.receivedBytes) * 1000.0 / milliseconds <=
           static_cast<double>(server.trafficLimit) * 1024.0;
}

// The part lengths of every record whose parts follow in the stream; the first `kept` of
// them are the caller's records.
struct LiveRecordSet {
    std::vector<zor::LivePartLengths> parts;
    std::size_t kept = 0;
};

std::uint64_t PartsSize(const LiveRecordSet& set, std::size_t records) {
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < records; ++k) sum += zor::LivePartsSize(set.parts[k]);
    return sum;
}

// The record block goes over the caller's `sent` records in pieces of `recordSize`
// (a 48-byte piece leaves the extension of its record with part 6 absent). Records beyond
// the caller's array are decoded only to learn how much of their data to drop, and a
// trailing piece shorter than a record is dropped.
bool ReadLiveRecords(TServerDM& server, const zor::LivePicturesReply& reply,
                     std::size_t recordSize, zor::TRealCamReqFromServerEX* records, std::size_t sent,
                     LiveRecordSet& set) {
    if (reply.recordBlockLength > kMaxPartBytes) {
        server.Break();
        return false;
    }
    const auto blockBytes = static_cast<std::size_t>(std::max(reply.recordBlockLength, 0));
    std::vector<std::uint8_t>& block = server.scratch;
    block.resize(blockBytes);
    if (!ReadPart(server, reply.recordBlockLength, block.data(), block.size())) return false;

    const std::size_t inBlock = blockBytes / recordSize;
    auto decode = [&](std::size_t k, zor::TRealCamReqFromServerEX& record) {
        zor::DecodeLiveRecord(block.data() + k * recordSize, recordSize, record, recordSize);
        if (recordSize != zor::kCamReqExSize) record.part6Length = 0;
    };
    for (std::size_t k = 0; k < std::min(inBlock, sent); ++k) decode(k, records[k]);

    const std::size_t known = std::max(inBlock, sent);
    const auto returned =
        static_cast<std::size_t>(std::clamp<std::int64_t>(reply.recordCount, 0, static_cast<std::int64_t>(known)));
    set.parts.clear();
    for (std::size_t k = 0; k < returned; ++k) {
        if (k < sent) {
            set.parts.push_back(zor::LivePartOrder(records[k], true));
        } else {
            zor::TRealCamReqFromServerEX extra;
            decode(k, extra);
            set.parts.push_back(zor::LivePartOrder(extra, true));
        }
    }
    set.kept = std::min(returned, sent);
    return true;
}

// The caller's parts go one after the other into `destination`; when they do not fit, all
// parts are read and dropped and the call fails with the stream still in step.
bool ReadLiveParts(TServerDM& server, const LiveRecordSet& set, std::uint8_t* destination, std::size_t capacity) {
    if (PartsSize(set, set.parts.size()) > kMaxLiveReplyBytes) {
        server.Break();
        return false;
    }
    const std::uint64_t kept = PartsSize(set, set.kept);
    const bool keep = kept == 0 || (destination != nullptr && kept <= capacity);
    std::size_t cursor = 0;
    for (std::size_t k = 0; k < set.parts.size(); ++k) {
        const zor::LivePartLengths& record = set.parts[k];
        for (std::size_t p = 0; p < record.count; ++p) {
            const std::int32_t length = record.lengths[p];
            if (length <= 0) continue;
            if (keep && k < set.kept) {
                if (!ReadPart(server, length, destination + cursor, static_cast<std::size_t>(length))) return false;
                cursor += static_cast<std::size_t>(length);
            } else if (!ReadPart(server, length, nullptr, 0)) {
                return false;
            }
        }
    }
    return keep;
}

bool SendLiveRequest(TServerDM& server, const zor::TRealCamReqFromServerEX* records,
                     std::size_t sent, std::size_t recordSize) {
    std::vector<std::uint8_t>& payload = server.scratch;
    payload.clear();
    for (std::size_t k = 0; k < sent; ++k) zor::AppendLiveRecord(payload, records[k], recordSize);
    zor::PacketHeader request = NewRequest(server, zor::command::kLivePictures);
    // A word of 702 or more tells the server that 72-byte records follow; the 48-byte form
    // on such a connection must not claim them.
    if (recordSize == zor::kCamReqSize && request.protocolWord >= zor::kExtendedRecordWord) request.protocolWord = 0;
    zor::LivePicturesRequest ask;
    ask.recordCount = static_cast<std::int32_t>(sent);
    ask.now = NowAsOleDate();
    ask.recordBlockLength = static_cast<std::int32_t>(payload.size());
    ask.streamWord = server.streamWord;
    zor::WriteView(request, ask);
    return Exchange(server, request, {{payload.data(), payload.size()}}) == Reply::Matching;
}

int CamsStatus(int server, zor::TCamStatusData* status, unsigned char* secondPart, std::size_t secondCapacity) {
    if (!status) return -1;
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    const Reply reply = Exchange(*record, NewRequest(*record, zor::command::kCameraStatus));
    if (reply == Reply::NotSent || reply == Reply::NoHeader) return -1;
    if (reply == Reply::Foreign) return 1;
    const zor::PacketHeader answer = record->replyHeader;
    // Vantrel's own server side announces an empty second part (+36 = 0): that part is absent.
    std::vector<std::uint8_t> image;
    zor::AppendRecord(image, *status);
    if (!ReadPart(*record, answer.at24, image.data(), image.size())) return -1;
    zor::DecodeRecord(image.data(), image.size(), *status);
    if (!ReadPart(*record, answer.at36, secondPart, secondPart ? secondCapacity : 0)) return -1;
    return 1;
}

}  // namespace

int ZorClient_GetRealSerialAJPG_Ex(int server, int* count, zor::TRealCamReqFromServerEX* records,
                                   unsigned char** data) {
    if (!count || !data || (*count > 0 && !records)) return -1;
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record || !TrafficAllows(*record)) return -1;
    const auto sent = static_cast<std::size_t>(std::max(*count, 0));
    if (!SendLiveRequest(*record, records, sent, zor::LiveRecordSize(record->protocolWord))) return -1;
    // The reply's own word says how its record block is to be read.
    const std::uint16_t replyWord = record->replyHeader.protocolWord;
    const auto reply = zor::ReadView<zor::LivePicturesReply>(record->replyHeader);
    if (reply.recordBlockLength <= 0) return -1;

    LiveRecordSet set;
    if (!ReadLiveRecords(*record, reply, zor::LiveRecordSize(replyWord), records, sent, set)) return -1;
    const std::uint64_t needed = PartsSize(set, set.kept);
    // The room follows the recent replies: a burst's room is given back once it has passed.
    if (needed <= kMaxLiveReplyBytes) record->frameData.Prepare(static_cast<std::size_t>(needed));
    if (!ReadLiveParts(*record, set, record->frameData.Data(), record->frameData.Capacity())) return -1;
    *count = static_cast<int>(set.kept);
    *data = record->frameData.Data();
    if (replyWord < zor::kExtendedRecordWord) return 1;
    const std::int32_t handed = reply.countForCaller;
    return handed < std::numeric_limits<int>::max() ? handed + 1 : handed;
}

int ZorClient_GetRealSerialAJPG(int server, int* count, zor::TRealCamReqFromServer* records, unsigned char* data) {
    if (!count || (*count > 0 && !records)) return -1;
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record || !TrafficAllows(*record)) return -1;
    const auto sent = static_cast<std::size_t>(std::max(*count, 0));
    std::vector<zor::TRealCamReqFromServerEX> wide(sent);
    for (std::size_t k = 0; k < sent; ++k) static_cast<zor::TRealCamReqFromServer&>(wide[k]) = records[k];
    if (!SendLiveRequest(*record, wide.data(), sent, zor::kCamReqSize)) return -1;
    const auto reply = zor::ReadView<zor::LivePicturesReply>(record->replyHeader);

    const bool withRecords = reply.recordBlockLength > 0;
    if (withRecords) {
        LiveRecordSet set;
        if (!ReadLiveRecords(*record, reply, zor::kCamReqSize, wide.data(), sent, set)) return -1;
        for (std::size_t k = 0; k < sent; ++k) records[k] = wide[k];
        const std::size_t capacity = sent * kLiveDataBytesPerRecord;
        if (!ReadLiveParts(*record, set, data, data ? capacity : 0)) return -1;
        *count = static_cast<int>(set.kept);
    }
    if (reply.result == -1) {
        if (sent > 0) records[0].part3Length = 0;
        return 1;
    }
    return withRecords ? 1 : -1;
}

int ZorClient_GetCamsStatus(int server, zor::TCamStatusData* status) { return CamsStatus(server, status, nullptr, 0); }

int ZorClient_GetCamsStatus(int server, zor::TCamStatusData* status, unsigned char* secondPart) {
    return CamsStatus(server, status, secondPart, kCamsStatusSecondPartBytes);
}
