#pragma once
// Hands out the four archive slots: the registry serves at most four archive readers at a
// time, and a packet-protocol client holds one while it has an archive open.
#include <array>
#include <cstdint>
#include <mutex>

namespace zor_stuff {

class ArchiveSessionProvider {
public:
    static constexpr int kSlotCount = 4;

    // The lowest free slot, now taken; -1 when all are in use.
    int Acquire();
    // Frees a slot of 0..3; any other number is ignored.
    void Release(int slot);

private:
    std::mutex mutex_;
    std::array<std::uint8_t, kSlotCount> inUse_{};
};

}  // namespace zor_stuff
