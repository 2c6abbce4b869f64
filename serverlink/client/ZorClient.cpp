#include "serverlink/client/ZorClient.h"

#include "common/TimeHelpers.h"
#include "serverlink/client/ZorClientState.h"

namespace zorclient {

ClientState& Client() {
    static ClientState state;
    return state;
}

}  // namespace zorclient

using namespace zorclient;

namespace {

// The next slot, filled as an open call leaves it before connecting; -1 when the table is
// full. Called under the table lock: two callers at once must not both take index 63.
int TakeSlot(ClientState& client, const char* host, const char* address, int port, int trafficLimit,
             int streamWord, unsigned short protocolWord) {
    if (client.highestIndex >= kSlotCount - 1) return -1;
    const int index = ++client.highestIndex;
    auto& record = client.slots[index];
    if (!record) record = std::make_unique<TServerDM>();
    // A record reused after ZorClient_CloseAll may still be held by a call that found it
    // before the close; that call ends at once on the closed socket.
    const auto exchange = record->HoldExchange();
    record->host = host ? host : "";
    record->address = address ? address : "";
    record->port = port;
    record->openTime = NowAsOleDate();
    record->trafficLimit = trafficLimit;
    record->streamWord = streamWord;
    record->receivedBytes = 0;
    record->SetState(zor::kSocketIdle);
    record->protocolWord = 0;
    record->requestedProtocolWord = protocolWord;
    // What the previous server of a reused slot reported is not this server's: until its
    // own login no camera is taken as its, and a short login reply is not filled out with it.
    record->SetServerData({});
    return index;
}

}  // namespace

int ZorClient_OpenServerEx(const char* host, const char* address, int port, int trafficLimit, int streamWord,
                           unsigned short protocolWord) {
    ClientState& client = Client();
    TableLock hold(client.tableLock);
    const int index = TakeSlot(client, host, address, port, trafficLimit, streamWord, protocolWord);
    if (index > 0) client.slots[index]->Connect();
    return index;
}

int zorclient::OpenConnectedForTests(int descriptor, std::uint16_t protocolWord, int firstCamera, int lastCamera) {
    ClientState& client = Client();
    TableLock hold(client.tableLock);
    platform::BlockingSocket connected = platform::BlockingSocket::Adopt(descriptor);
    const int index = TakeSlot(client, "", "", 0, 0, 0, protocolWord);
    if (index < 0) return -1;
    TServerDM& record = *client.slots[index];
    {
        const auto exchange = record.HoldExchange();
        record.protocolWord = protocolWord;
    }
    zor::TServerData data;
    data.firstCamera = firstCamera;
    data.lastCamera = lastCamera;
    data.cameraCount = lastCamera - firstCamera + 1;
    record.SetServerData(data);
    record.Adopt(std::move(connected));
    // Made with its server data as a login would leave it, so it counts as logged in.
    {
        const auto exchange = record.HoldExchange();
        record.SetLoggedIn();
    }
    return index;
}

int ZorClient_OpenServer(const char* host, const char* address, int port, int trafficLimit, int streamWord) {
    return ZorClient_OpenServerEx(host, address, port, trafficLimit, streamWord, 0);
}

int ZorClient_CloseAll() {
    ClientState& client = Client();
    TableLock hold(client.tableLock);
    // Every pending exchange and connect ends now rather than one after another at their
    // time-outs.
    for (int index = client.highestIndex; index >= 1; --index)
        if (client.slots[index]) client.slots[index]->Cancel();
    for (int index = client.highestIndex; index >= 1; --index) {
        if (client.slots[index]) client.slots[index]->Disconnect();
        client.highestIndex = index - 1;
    }
    client.highestIndex = 0;
    return 0;
}

int ZorClient_RepairConnection(int server) {
    ClientState& client = Client();
    TableLock hold(client.tableLock);
    if (server < 1 || server > client.highestIndex) return 1;
    TServerDM* record = client.slots[server].get();
    if (record && record->State() != zor::kSocketConnected && !record->IsConnecting()) record->Connect();
    return 1;
}

int ZorClient_State(zor::TSocketState* state, int server) {
    ClientState& client = Client();
    TableLock hold(client.tableLock);
    if (!state) return server;
    if (server < 1 || server > client.highestIndex || !client.slots[server])
        *state = zor::kSocketIdle;
    else
        *state = client.slots[server]->State();
    return server;
}
