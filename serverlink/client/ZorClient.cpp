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

int ZorClient_OpenServerEx(const char* host, const char* address, int port, int trafficLimit, int streamWord,
                           unsigned short protocolWord) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    // Tested under the lock: two callers at once must not both take index 63.
    if (client.highestIndex >= kSlotCount - 1) return -1;
    const int index = ++client.highestIndex;
    auto& record = client.slots[index];
    if (!record) record = std::make_unique<TServerDM>();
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
    record->Connect();
    return index;
}

int ZorClient_OpenServer(const char* host, const char* address, int port, int trafficLimit, int streamWord) {
    return ZorClient_OpenServerEx(host, address, port, trafficLimit, streamWord, 0);
}

int ZorClient_CloseAll() {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    for (int index = client.highestIndex; index >= 1; --index) {
        if (client.slots[index]) client.slots[index]->Disconnect();
        client.highestIndex = index - 1;
    }
    client.highestIndex = 0;
    return 0;
}

int ZorClient_RepairConnection(int server) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    if (server < 1 || server > client.highestIndex) return 1;
    TServerDM* record = client.slots[server].get();
    if (record && record->State() != zor::kSocketConnected && !record->IsConnecting()) record->Connect();
    return 1;
}

int ZorClient_State(zor::TSocketState* state, int server) {
    ClientState& client = Client();
    ClientLock hold(client.lock);
    if (!state) return server;
    if (server < 1 || server > client.highestIndex || !client.slots[server])
        *state = zor::kSocketIdle;
    else
        *state = client.slots[server]->State();
    return server;
}
