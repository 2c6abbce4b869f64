#pragma once
// The units of one feed kept in memory, and where each player reads in them. Times come
// from the caller, so the choice of a player's first unit can be tested without waiting.
#include "tools/ffmpegfolder/ContainerSplitter.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace ffserver {

struct StoredUnit {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    bool key = false;
    std::int64_t arrivedMs = 0;  // when its last byte came in
    std::uint64_t sequence = 0;
};

// A player's place in the feed: the sequence of the next unit to send, and whether it
// still waits for a unit it may start on.
struct FeedCursor {
    std::uint64_t next = 0;
    bool waitingForStart = true;
    bool startOnKeyOnly = false;
};

class FeedStore {
public:
    explicit FeedStore(std::uint64_t maxBytes) : maxBytes_(maxBytes) {}

    void SetHeader(std::vector<std::uint8_t> header);
    bool HasHeader() const { return header_ != nullptr; }
    std::shared_ptr<const std::vector<std::uint8_t>> Header() const { return header_; }

    // Keeps the unit, then drops the oldest units while more than the maximum of bytes is
    // kept (the newest unit always stays).
    void Add(ContainerUnit unit, std::int64_t nowMs);
    void End() { ended_ = true; }
    bool Ended() const { return ended_; }

    // The cursor of a player asking at `nowMs`: the oldest kept unit it may start on (a key
    // unit, or any unit when `keyOnly` is false) whose last byte arrived at most
    // `prerollMs` before, else the next such unit to arrive.
    FeedCursor StartCursor(std::int64_t nowMs, std::int64_t prerollMs, bool keyOnly) const;

    // The next unit for the cursor, which moves past it; null when it has to wait. A
    // cursor whose next unit was dropped goes on from the newest unit it may start on.
    const StoredUnit* NextFor(FeedCursor& cursor) const;

    const std::deque<StoredUnit>& Units() const { return units_; }
    std::uint64_t KeptBytes() const { return keptBytes_; }

private:
    static bool MayStartOn(const StoredUnit& unit, bool keyOnly) { return unit.key || !keyOnly; }

    const std::uint64_t maxBytes_;
    std::shared_ptr<const std::vector<std::uint8_t>> header_;
    std::deque<StoredUnit> units_;
    std::uint64_t keptBytes_ = 0;
    std::uint64_t nextSequence_ = 0;
    bool ended_ = false;
};

}  // namespace ffserver
