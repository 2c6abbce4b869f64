/*
 * Keeps a feed's units in a deque numbered by a sequence that only grows, so a cursor's `next`
 * becomes a deque index by subtracting the front unit's sequence. Add trims from the front by
 * bytes. StartCursor and NextFor leave the store unchanged and move only the cursor.
 */
#include "tools/ffmpegfolder/FeedStore.h"

namespace ffserver {

void FeedStore::SetHeader(std::vector<std::uint8_t> header) {
    header_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(header));
}

void FeedStore::Add(ContainerUnit unit, std::int64_t nowMs) {
    keptBytes_ += unit.bytes.size();
    units_.push_back({std::make_shared<const std::vector<std::uint8_t>>(std::move(unit.bytes)), unit.key, nowMs,
                      nextSequence_++});
    while (keptBytes_ > maxBytes_ && units_.size() > 1) {
        keptBytes_ -= units_.front().bytes->size();
        units_.pop_front();
    }
}

FeedCursor FeedStore::StartCursor(std::int64_t nowMs, std::int64_t prerollMs, bool keyOnly) const {
    for (const auto& unit : units_) {
        if (MayStartOn(unit, keyOnly) && unit.arrivedMs >= nowMs - prerollMs) return {unit.sequence, false, keyOnly};
    }
    // No kept unit qualifies, so the cursor waits at the next sequence to arrive with
    // waitingForStart set.
    return {nextSequence_, true, keyOnly};
}

const StoredUnit* FeedStore::NextFor(FeedCursor& cursor) const {
    if (units_.empty() || cursor.next >= nextSequence_) return nullptr;
    const std::uint64_t first = units_.front().sequence;
    if (cursor.next < first) {
        cursor.waitingForStart = true;
        for (auto unit = units_.rbegin(); unit != units_.rend(); ++unit) {
            if (MayStartOn(*unit, cursor.startOnKeyOnly)) {
                cursor.next = unit->sequence;
                cursor.waitingForStart = false;
                break;
            }
        }
        // No kept unit may be started on, so all kept units are skipped and the cursor waits for
        // new ones.
        if (cursor.waitingForStart) cursor.next = nextSequence_;
    }
    while (cursor.next < nextSequence_) {
        // Sequences in the deque are contiguous and first <= next < nextSequence_, so this index
        // is in range.
        const StoredUnit& unit = units_[static_cast<std::size_t>(cursor.next - first)];
        ++cursor.next;
        // While a cursor waits for a start, units it may not start on are passed over and never
        // returned.
        if (!cursor.waitingForStart || MayStartOn(unit, cursor.startOnKeyOnly)) {
            cursor.waitingForStart = false;
            return &unit;
        }
    }
    return nullptr;
}

}  // namespace ffserver
