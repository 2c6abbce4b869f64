/*
 * Keeps the log in one process-wide state behind a mutex: PrintLog formats, numbers and mirrors
 * each entry and appends it to a ring of the newest ten, and NextLogEntry scans that ring for the
 * oldest entry numbered above the consumer's last shown sequence. That sequence sits apart in an
 * atomic, so the consumer reads and stores it without the lock.
 */
#include "common/EventLog.h"

#include "common/TimeHelpers.h"
#include "platform/Text.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

namespace {

constexpr std::size_t kKeptEntries = 10;

struct EventLogState {
    std::mutex mutex;
    std::deque<LogEntry> ring;
    std::uint64_t counter = 0;
    LogLineSink* mirror = nullptr;
};

EventLogState& State() {
    static EventLogState state;
    return state;
}

// Read by NextLogEntry before it locks, so a store made during a scan counts only from the next
// call on.
std::atomic<std::uint64_t> g_lastShown{0};

}  // namespace

void PrintLog(int level, const char* format, ...) {
    if (!format) return;
    // Taken before formatting and locking, so the mirrored line's prefix is the time of the call,
    // not the time the lock was got.
    const auto now = std::chrono::system_clock::now();
    LogEntry entry;
    entry.time = NowAsOleDate();
    entry.level = level;
    char buffer[256] = {};
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 bytes, the last of the 256 holding the terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    entry.text = buffer;

    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Numbered under the lock, so sequences rise in ring order; the first is 1, so a last-shown
    // value of 0 lets it through.
    entry.sequence = ++s.counter;
    // Under the lock, so that the lines come in the entries' order.
    if (s.mirror)
        s.mirror->TakeLine("vantrel: " + LogTimePrefix(now) + platform::WideToUtf8(platform::Cp1251ToWide(entry.text)) +
                           "\n");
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

void MirrorEventLog(LogLineSink* sink) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.mirror = sink;
}

std::string LogTimePrefix(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%.2d/%.2d/%.4d, %.2d:%.2d:%.2d.%.3d] ", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return prefix;
}

void ResetEventLogForTests() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ring.clear();
    s.counter = 0;
    g_lastShown.store(0);
}
