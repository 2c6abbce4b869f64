/*
 * Picks, under the pool lock, the free sequence whose data capacity best fits the requested size.
 * It falls back to making a new one within the limit. It then sizes the data outside the lock,
 * since the caller alone now holds the sequence.
 */
#include "serverlink/decode/SequenceReusableStorage.h"

namespace helpers {

std::shared_ptr<processing::Sequence> SequenceReusableStorage::Get(std::size_t size) {
    std::shared_ptr<processing::Sequence> sequence;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t best = free_.size();
        for (std::size_t i = 0; i < free_.size(); ++i) {
            const std::size_t capacity = free_[i]->data.capacity();
            if (capacity == size) {
                best = i;
                break;
            }
            // The first free sequence becomes the candidate unconditionally, so any free one is
            // preferred to making a new one.
            if (best == free_.size()) {
                best = i;
                continue;
            }
            const std::size_t bestCapacity = free_[best]->data.capacity();
            const bool above = capacity > size, bestAbove = bestCapacity > size;
            // For size 100 and capacities 80, 150, 120, the result is 120, the smallest above. For
            // capacities 80 and 90, it is 90, the largest below.
            if ((above && (!bestAbove || capacity < bestCapacity)) ||
                (!above && !bestAbove && capacity > bestCapacity)) {
                best = i;
            }
        }
        if (best < free_.size()) {
            sequence = std::move(free_[best]);
            free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
        } else {
            sequence = CreateLocked();
        }
    }
    // Resizing a sequence taken from below the size reallocates; one at or above it keeps its
    // buffer.
    if (sequence) sequence->data.resize(size);
    return sequence;
}

}  // namespace helpers
