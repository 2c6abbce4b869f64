// Login, the watchdog and alarm cache, operator answers and external events.
#include <algorithm>
#include <cstring>

#include "common/TimeHelpers.h"
#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientFunctions.h"

using namespace zorclient;

namespace {

constexpr std::int64_t kMaxDroppedLoginPart = 9'999'999;

void CopyCode(const char* text, std::array<char, 8>& code) {
    code.fill('\0');
    if (text) std::memcpy(code.data(), text, strnlen(text, code.size()));
}

// Only the records that fall inside the cache are kept; the others are read and dropped so
// that the stream stays in step.
bool ReadAlarmRecords(ClientState& client, TServerDM& server, std::int64_t first, std::int64_t count) {
    const std::int64_t size = static_cast<std::int64_t>(zor::kCamAlarmDataSize);
    if (count > kMaxPartBytes / size) {
        server.Break();
        return false;
    }
    const std::int64_t begin = std::clamp<std::int64_t>(-first, 0, count);
    const std::int64_t end = std::clamp<std::int64_t>(kAlarmCacheSize - first, begin, count);
    if (!ReadPart(server, begin * size, nullptr, 0)) return false;
    if (end > begin) {
        client.scratch.resize(static_cast<std::size_t>((end - begin) * size));
        if (!ReadPart(server, (end - begin) * size, client.scratch.data(), client.scratch.size())) return false;
        for (std::int64_t k = begin; k < end; ++k)
            zor::DecodeRecord(client.scratch.data() + (k - begin) * size, static_cast<std::size_t>(size),
                              client.alarmCache[static_cast<std::size_t>(first + k)]);
    }
    return ReadPart(server, (count - end) * size, nullptr, 0);
}

bool IsCachedCamera(int camera) { return camera >= 0 && camera < kAlarmCacheSize; }

}  // namespace

int ZorClient_Data(zor::TServerData* info, const char* accessCode, int server) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    if (server < 1 || server > client.highestIndex) return -1;
    TServerDM* record = client.slots[server].get();
    if (!record) return -2;
    if (record->State() != zor::kSocketConnected) return -3;

    zor::PacketHeader request = NewRequest(*record, zor::command::kLogin);
    request.protocolWord = 0;  // a login always goes out with word 0
    zor::LoginRequest login;
    login.now = NowAsOleDate();
    CopyCode(accessCode, login.accessCode);
    zor::WriteView(request, login);
    const Reply reply = Exchange(client, *record, request);
    if (reply == Reply::NotSent) return -4;
    if (reply == Reply::NoHeader) return -5;
    if (info) info->cameraCount = 0;
    if (reply == Reply::Foreign) return -6;

    const auto answer = zor::ReadView<zor::LoginReply>(client.header);
    if (answer.serverDataLength > 0) {
        std::vector<std::uint8_t> image;
        zor::AppendRecord(image, record->serverData);
        if (!ReadPart(*record, answer.serverDataLength, image.data(), image.size())) return -6;
        zor::DecodeRecord(image.data(), image.size(), record->serverData);
        if (info) *info = record->serverData;
    }
    if (answer.secondPartLength >= 1 && answer.secondPartLength <= kMaxDroppedLoginPart &&
        !ReadPart(*record, answer.secondPartLength, nullptr, 0))
        return -6;
    record->protocolWord = record->requestedProtocolWord;
    return answer.result;
}

int ZorClient_WD(int* value) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    if (value) *value = 0;
    int result = 0;
    for (int index = 1; index <= client.highestIndex; ++index) {
        TServerDM* record = ConnectedServer(client, index);
        if (!record) continue;
        const Reply reply = Exchange(client, *record, NewRequest(*record, zor::command::kWatchdog));
        if (reply == Reply::NotSent || reply == Reply::NoHeader) {
            --result;
            continue;
        }
        if (reply != Reply::Matching || client.header.at52 <= 0) continue;
        if (!ReadAlarmRecords(client, *record, client.header.at12, client.header.at52)) --result;
    }
    return result;
}

int ZorClient_OperatorAns(const char* text, bool flag, int value) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    int result = 0;
    for (int index = 1; index <= client.highestIndex; ++index) {
        TServerDM* record = ConnectedServer(client, index);
        if (!record) continue;
        zor::PacketHeader request = NewRequest(*record, zor::command::kOperatorAnswer);
        request.at24 = flag ? 1 : 0;
        request.at28 = value;
        CopyCode(text, request.accessCode);
        const Reply reply = Exchange(client, *record, request);
        if (reply == Reply::NotSent || reply == Reply::NoHeader) --result;
    }
    return result;
}

int ZorClient_GetAlarmInfo(int camera, zor::TCamAlarmData* alarm) {
    if (!alarm || !IsCachedCamera(camera)) return -1;
    ClientState& client = Client();
    ClientLock hold(client.lock);
    *alarm = client.alarmCache[static_cast<std::size_t>(camera)];
    return 1;
}

int ZorClient_GetDMCamStatus(int camera) {
    if (!IsCachedCamera(camera)) return 0;
    ClientState& client = Client();
    ClientLock hold(client.lock);
    return client.alarmCache[static_cast<std::size_t>(camera)].alarmState != 0 ? 1 : 0;
}

int ZorClient_SetDMCamStatus(int camera, bool flag) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    TServerDM* record = ServerOfCamera(client, camera);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kAlarmState);
    request.at12 = camera;
    request.at24 = flag ? 1 : 0;
    const Reply reply = Exchange(client, *record, request);
    return reply == Reply::Matching || reply == Reply::Foreign ? 1 : -1;
}

int ZorClient_SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    TServerDM* record = ServerOfCamera(client, camera);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kExternalEvent);
    request.at12 = camera;
    request.at24 = flag1 ? 1 : 0;
    request.at28 = flag2 ? 1 : 0;
    request.at32 = value1;
    request.at36 = value2;
    return Exchange(client, *record, request) == Reply::Matching ? client.header.at24 : -1;
}

int ZorClient_SetExternalEvent_X(int server, int value) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    TServerDM* record = ConnectedServer(client, server);
    if (!record) return -1;
    zor::PacketHeader request = NewRequest(*record, zor::command::kExternalEventX);
    request.at24 = 1;
    request.at28 = value;
    return Exchange(client, *record, request) == Reply::Matching ? 1 : -1;
}
