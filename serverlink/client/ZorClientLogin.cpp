// Login, the watchdog and alarm cache, operator answers and external events.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "common/TimeHelpers.h"
#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

// Largest second part of the login reply that ZorClient_Data reads and discards; a part announced
// longer than this, or shorter than 1, is left unread by that call.
constexpr std::int64_t kMaxDroppedLoginPart = 9'999'999;

// Copies at most 8 bytes of `text` into `code`, zero-filled first, so "AB" gives 'A','B' and six
// zeros, a null text gives all zeros, and a text of 8 or more characters fills all 8 bytes with no
// terminating zero.
void CopyCode(const char* text, std::array<char, 8>& code) {
    code.fill('\0');
    if (text) std::memcpy(code.data(), text, strnlen(text, code.size()));
}

// Only the records that fall inside the cache are kept; the others are read and dropped so
// that the stream stays in step.
bool ReadAlarmRecords(ClientState& client, TServerDM& server, std::int64_t first, std::int64_t count) {
    // The reply's records stand for cameras `first` to `first + count - 1`; begin and end clip
    // that run to cache indices 0 to kAlarmCacheSize - 1. With first = -3 and count = 10, begin =
    // 3 and end = 10, so three records are dropped and seven land in cache entries 0 to 6. With
    // first = 2045 and count = 10, begin = 0 and end = 3, so three are kept and seven are dropped
    // after them.
    const std::int64_t size = static_cast<std::int64_t>(zor::kCamAlarmDataSize);
    // Bounds count so that count * size stays within kMaxPartBytes; a larger count breaks the
    // connection instead of reading.
    if (count > kMaxPartBytes / size) {
        server.Break();
        return false;
    }
    const std::int64_t begin = std::clamp<std::int64_t>(-first, 0, count);
    const std::int64_t end = std::clamp<std::int64_t>(kAlarmCacheSize - first, begin, count);
    if (!ReadPart(server, begin * size, nullptr, 0)) return false;
    if (end > begin) {
        server.scratch.resize(static_cast<std::size_t>((end - begin) * size));
        if (!ReadPart(server, (end - begin) * size, server.scratch.data(), server.scratch.size())) return false;
        // The alarm lock is taken only after the socket read has finished, so it is held just for
        // the decoding, in keeping with its place as an innermost lock.
        std::lock_guard<std::mutex> alarms(client.alarmLock);
        for (std::int64_t k = begin; k < end; ++k)
            zor::DecodeRecord(server.scratch.data() + (k - begin) * size, static_cast<std::size_t>(size),
                              client.alarmCache[static_cast<std::size_t>(first + k)]);
    }
    return ReadPart(server, (count - end) * size, nullptr, 0);
}

// True exactly for the indices of alarmCache.
bool IsCachedCamera(int camera) { return camera >= 0 && camera < kAlarmCacheSize; }

}  // namespace

// Returns -1 for an index outside 1 to highestIndex, -2 when the slot holds no record, -3 when it
// is not connected, -4 when the request was not sent, -5 when no reply header came, and -6 for a
// foreign reply or a failed part read; otherwise it returns the server's result.
int ZorClient_Data(zor::TServerData* info, const char* accessCode, int server) {
    ClientState& client = Client();
    {
        TableLock hold(client.tableLock);
        // The table lock covers only the bounds check and is left before the exchange; the record
        // stays valid because records live until exit.
        if (server < 1 || server > client.highestIndex) return -1;
    }
    TServerDM* found = RecordAt(client, server);
    if (!found) return -2;
    const HeldServer record = HeldServer::IfConnected(found);
    if (!record) return -3;

    zor::PacketHeader request = NewRequest(*record, zor::command::kLogin);
    request.protocolWord = 0;  // a login always goes out with word 0
    zor::LoginRequest login;
    login.now = NowAsOleDate();
    CopyCode(accessCode, login.accessCode);
    zor::WriteView(request, login);
    const Reply reply = Exchange(*record, request);
    if (reply == Reply::NotSent) return -4;
    if (reply == Reply::NoHeader) return -5;
    // cameraCount is cleared once any header has arrived, so the caller sees 0 even when the reply
    // is foreign.
    if (info) info->cameraCount = 0;
    if (reply == Reply::Foreign) return -6;

    const auto answer = zor::ReadView<zor::LoginReply>(record->replyHeader);
    if (answer.serverDataLength > 0) {
        // The record's current server data is encoded first, so the image has the record's own
        // wire size; the reply part is read into it and decoded back.
        zor::TServerData data = record->ServerData();
        std::vector<std::uint8_t> image;
        zor::AppendRecord(image, data);
        if (!ReadPart(*record, answer.serverDataLength, image.data(), image.size())) return -6;
        zor::DecodeRecord(image.data(), image.size(), data);
        record->SetServerData(data);
        if (info) *info = data;
    }
    if (answer.secondPartLength >= 1 && answer.secondPartLength <= kMaxDroppedLoginPart &&
        !ReadPart(*record, answer.secondPartLength, nullptr, 0))
        return -6;
    // The requested word takes effect only after the login reply has been read, so the login
    // itself goes out with word 0 and later requests carry the requested word.
    record->protocolWord = record->requestedProtocolWord;
    if (!record->LoggedIn()) {
        // The server keeps no archive state across connections: what an earlier connection
        // found is not this one's, and the archive reads take this one up only after a find.
        std::lock_guard<std::mutex> archive(client.archiveLock);
        std::fill(std::begin(record->archiveTimes), std::end(record->archiveTimes), 0.0);
        std::fill(std::begin(record->archiveDataFlags), std::end(record->archiveDataFlags), std::uint8_t{0});
    }
    record->SetLoggedIn();
    return answer.result;
}

namespace {

// One server's watchdog exchange and the alarm records it brings: 0, or -1 when the
// exchange or its records failed. Nothing when the server is not connected.
int Watchdog(ClientState& client, TServerDM* found) {
    const HeldServer record = HeldServer::IfConnected(found);
    if (!record) return 0;
    const Reply reply = Exchange(*record, NewRequest(*record, zor::command::kWatchdog));
    if (reply == Reply::NotSent || reply == Reply::NoHeader) return -1;
    const zor::PacketHeader& answer = record->replyHeader;
    // A foreign reply, or one that announces no records, still counts as success.
    if (reply != Reply::Matching || answer.at52 <= 0) return 0;
    return ReadAlarmRecords(client, *record, answer.at12, answer.at52) ? 0 : -1;
}

}  // namespace

// Each failing server adds -1, so the result is minus the number of servers whose exchange or
// records failed; `value` is always left at 0.
int ZorClient_WD(int* value) {
    ClientState& client = Client();
    if (value) *value = 0;
    int result = 0;
    for (TServerDM* found : Records(client)) result += Watchdog(client, found);
    return result;
}

int ZorClient_WDOfServer(int server, int* value) {
    ClientState& client = Client();
    if (value) *value = 0;
    return Watchdog(client, RecordAt(client, server));
}

// Sends the flag in +24, the value in +28 and up to 8 bytes of text in the access code to every
// connected server; the result is minus the number of servers where sending or the reply header
// failed, and foreign replies do not count as failures.
int ZorClient_OperatorAns(const char* text, bool flag, int value) {
    ClientState& client = Client();
    int result = 0;
    for (TServerDM* found : Records(client)) {
        const HeldServer record = HeldServer::IfConnected(found);
        if (!record) continue;
        zor::PacketHeader request = NewRequest(*record, zor::command::kOperatorAnswer);
        request.at24 = flag ? 1 : 0;
        request.at28 = value;
        CopyCode(text, request.accessCode);
        const Reply reply = Exchange(*record, request);
        if (reply == Reply::NotSent || reply == Reply::NoHeader) --result;
    }
    return result;
}

// Reads only the cache, which is filled from watchdog replies; no request goes to the server.
int ZorClient_GetAlarmInfo(int camera, zor::TCamAlarmData* alarm) {
    if (!alarm || !IsCachedCamera(camera)) return -1;
    ClientState& client = Client();
    std::lock_guard<std::mutex> hold(client.alarmLock);
    *alarm = client.alarmCache[static_cast<std::size_t>(camera)];
    return 1;
}

// An index outside the cache gives 0, the same as a camera with no alarm.
int ZorClient_GetDMCamStatus(int camera) {
    if (!IsCachedCamera(camera)) return 0;
    ClientState& client = Client();
    std::lock_guard<std::mutex> hold(client.alarmLock);
    return client.alarmCache[static_cast<std::size_t>(camera)].alarmState != 0 ? 1 : 0;
}

int ZorClient_SetDMCamStatus(int camera, bool flag) {
    ClientState& client = Client();
    const HeldServer record = ServerOfCamera(client, camera);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kAlarmState);
    request.at12 = camera;
    request.at24 = flag ? 1 : 0;
    const Reply reply = Exchange(*record, request);
    // Unlike the other setters, a foreign reply counts as success here.
    return reply == Reply::Matching || reply == Reply::Foreign ? 1 : -1;
}

int ZorClient_SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) {
    ClientState& client = Client();
    const HeldServer record = ServerOfCamera(client, camera);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kExternalEvent);
    request.at12 = camera;
    request.at24 = flag1 ? 1 : 0;
    request.at28 = flag2 ? 1 : 0;
    request.at32 = value1;
    request.at36 = value2;
    // On a matching reply the server's +24 field is the result.
    return Exchange(*record, request) == Reply::Matching ? record->replyHeader.at24 : -1;
}

int ZorClient_SetExternalEvent_X(int server, int value) {
    ClientState& client = Client();
    const HeldServer record = ConnectedServer(client, server);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kExternalEventX);
    request.at24 = 1;
    request.at28 = value;
    return Exchange(*record, request) == Reply::Matching ? 1 : -1;
}
