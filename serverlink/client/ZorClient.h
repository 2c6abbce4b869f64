#pragma once
// The connection functions of the protocol client: server slots 1..63, opening, closing
// and repairing connections, and their states. The client functions serialise per
// connection: exchanges with one server keep their order, exchanges with different servers
// go on side by side (the locks are described in ZorClientState.h).
#include "serverlink/protocol/PacketProtocol.h"

#include <cstdint>

// The next server index (1..63), connecting in the background; -1 when the table is full.
int ZorClient_OpenServer(const char* host, const char* address, int port, int trafficLimit, int streamWord);
// As ZorClient_OpenServer; `protocolWord` is used from the first successful login on.
int ZorClient_OpenServerEx(const char* host, const char* address, int port, int trafficLimit, int streamWord,
                           unsigned short protocolWord);
// Closes every connection, ending at once any exchange still waiting on a server; the next
// opens reuse the records from index 1. Returns 0.
int ZorClient_CloseAll();
// Reconnects a server that is neither connected nor connecting. Returns 1.
int ZorClient_RepairConnection(int server);
// Writes the state of `server` (0 for an unused index); returns `server`.
int ZorClient_State(zor::TSocketState* state, int server);

namespace zorclient {

// Test seam: the next server index for a descriptor that is already connected to a server
// played by the test, as after a login with `protocolWord` that reported cameras
// firstCamera..lastCamera. The slot owns the descriptor from then on. -1 when the table is
// full (the descriptor is closed).
int OpenConnectedForTests(int descriptor, std::uint16_t protocolWord, int firstCamera, int lastCamera);

}  // namespace zorclient
