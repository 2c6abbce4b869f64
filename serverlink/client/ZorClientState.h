#pragma once
// The process-wide state of the protocol client: the server slots and the little that the
// client functions share across servers. Each connection carries what its own exchanges
// need (TServerDM), so that one server's wait holds up only that server.
//
// Lock order: the table lock, then one connection's exchange lock (then its socket lock),
// then the archive lock; the alarm lock and a connection's data lock are innermost.
// The table lock is held only to find records and to open and close them, never through
// an exchange, and the archive lock only to weigh and move archive positions. A function
// that talks to several servers holds one exchange lock per thread: the watchdog takes them
// one at a time in index order, the archive functions each on a thread of its own.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "serverlink/protocol/PacketProtocol.h"
#include "serverlink/client/TServerDM.h"

namespace zorclient {

constexpr int kSlotCount = 64;  // index 0 is never used
constexpr int kAlarmCacheSize = 2048;

struct ClientState {
    // Guards the slot table and the highest index. Records, once made, live until exit, so
    // a record found under it may be used after it is left.
    std::mutex tableLock;
    std::array<std::unique_ptr<TServerDM>, kSlotCount> slots;
    int highestIndex = 0;
    // Guards the archive positions in the records, which a read weighs across every server;
    // a record's are moved only with its connection held too. Never held through an exchange.
    std::mutex archiveLock;
    // Read without a lock by ZorClient_Arch_GetCurrent.
    std::array<std::atomic<double>, zor::kArchiveTypeCount> archivePositions{};
    std::mutex alarmLock;
    std::array<zor::TCamAlarmData, kAlarmCacheSize> alarmCache{};
};

ClientState& Client();

using TableLock = std::lock_guard<std::mutex>;

}  // namespace zorclient
