#pragma once
// The event log: short messages from any thread for the main dialog's list. Only the
// last 10 entries are kept; the consumer takes new ones one call at a time.
#include <chrono>
#include <cstdint>
#include <string>

struct LogEntry {
    double time = 0;            // UTC, OLE date
    int level = 0;              // 1 settings, 2 clients, 3 servers
    std::uint64_t sequence = 0; // 64 bits so the counter never wraps
    std::string text;           // CP1251, at most 255 bytes
};

// Text from outside (a client's login, an address) is always an argument, never the
// format; the attribute lets the compiler hold every caller to that.
void PrintLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Copies the oldest kept entry newer than the last shown number; false when none.
bool NextLogEntry(LogEntry* entry);

// The number of the entry the consumer showed last; only the consumer writes it.
std::uint64_t GetLastShownLogSequence();
void SetLastShownLogSequence(std::uint64_t sequence);

// Takes every entry's line as it is logged: "vantrel: ", its time, its text in UTF-8 and a
// line end. Called under the log's lock, so the lines come in the entries' order; it must
// never wait for anything, or every thread that logs would wait with it.
class LogLineSink {
public:
    virtual ~LogLineSink() = default;
    virtual void TakeLine(std::string line) = 0;
};

// From now on every entry also goes to `sink` (one at a time; nullptr stops it). For a window
// on a display nobody sees; the sink stays its caller's and must outlive its use here.
void MirrorEventLog(LogLineSink* sink);

// "[dd/mm/yyyy, hh:mm:ss.mmm] " in local time, the prefix of a log line.
std::string LogTimePrefix(std::chrono::system_clock::time_point at);

// Empties the ring and restarts the numbering (tests only: the process starts empty).
void ResetEventLogForTests();
