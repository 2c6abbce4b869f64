/*
 * Acquire scans the four slots under one mutex, so two callers never get the same slot; Release of
 * an out-of-range number, such as Acquire's -1, changes nothing.
 */
#include "clients/frames/ArchiveSessionProvider.h"

namespace zor_stuff {

int ArchiveSessionProvider::Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (inUse_[slot] == 0) {
            inUse_[slot] = 1;
            return slot;
        }
    }
    return -1;
}

void ArchiveSessionProvider::Release(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot >= 0 && slot < kSlotCount)
        inUse_[slot] = 0;
}

}  // namespace zor_stuff
