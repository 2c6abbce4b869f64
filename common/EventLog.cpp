#include "common/EventLog.h"

#include "common/TimeHelpers.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr std::size_t kKeptEntries = 10;

struct EventLogState {
    std::mutex mutex;
    std::deque<LogEntry> ring;
    std::uint64_t counter = 0;
};

EventLogState& State() {
    static EventLogState state;
    return state;
}

std::atomic<std::uint64_t> g_lastShown{0};

}  // namespace

void PrintLog(int level, const char* format, ...) {
    if (!format) return;
    LogEntry entry;
    entry.time = NowAsOleDate();
    entry.level = level;
    char buffer[256] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    entry.text = buffer;

    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    entry.sequence = ++s.counter;
    s.ring.push_back(std::move(entry));
    while (s.ring.size() > kKeptEntries) s.ring.pop_front();
}

bool NextLogEntry(LogEntry* entry) {
    if (!entry) return false;
    const std::uint64_t lastShown = g_lastShown.load();
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const LogEntry& e : s.ring) {  // oldest first: the first newer one is the answer
        if (e.sequence > lastShown) {
            *entry = e;
            return true;
        }
    }
    return false;
}

std::uint64_t GetLastShownLogSequence() { return g_lastShown.load(); }
void SetLastShownLogSequence(std::uint64_t sequence) { g_lastShown.store(sequence); }

void ResetEventLogForTests() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ring.clear();
    s.counter = 0;
    g_lastShown.store(0);
}
