#pragma once
// The process-wide state of the protocol client: the server slots and everything the
// client functions share, all behind one lock.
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
    // Re-entrant: a client function may call another under the lock.
    std::recursive_mutex lock;
    std::array<std::unique_ptr<TServerDM>, kSlotCount> slots;
    int highestIndex = 0;
    // The last reply header of any exchange.
    zor::PacketHeader header;
    std::vector<std::uint8_t> sendBuffer;
    std::vector<std::uint8_t> frameData;
    std::vector<std::uint8_t> scratch;
    // Read without the lock by ZorClient_Arch_GetCurrent.
    std::array<std::atomic<double>, zor::kArchiveTypeCount> archivePositions{};
    std::array<zor::TCamAlarmData, kAlarmCacheSize> alarmCache{};
};

ClientState& Client();

using ClientLock = std::lock_guard<std::recursive_mutex>;

}  // namespace zorclient
