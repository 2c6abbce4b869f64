#pragma once
// The event log written out as it is logged (to standard error, when the window is on a
// display nobody sees) by a writer thread of its own: whoever logs only hands the line over,
// so a reader that stops taking bytes (a terminal paused with Ctrl+S, a stalled pipe) holds
// up nobody but the writer.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/EventLog.h"
#include "platform/NonBlockingWriter.h"

class EventLogMirror final : public LogLineSink {
public:
    // Lines held while the descriptor takes none: past this, lines are dropped and counted,
    // and a line saying how many goes out in their place once it takes lines again.
    static constexpr std::size_t kMaxHeldBytes = 256 * 1024;
    // What the stop gives the descriptor to take the lines still held.
    static constexpr std::chrono::milliseconds kFlushAtStop{2000};

    // Mirrors the event log from now on, onto `fd`, which stays its owner's. One at a time.
    explicit EventLogMirror(int fd);
    // Stops with kFlushAtStop.
    ~EventLogMirror() override;
    EventLogMirror(const EventLogMirror&) = delete;
    EventLogMirror& operator=(const EventLogMirror&) = delete;

    void TakeLine(std::string line) override;

    // No line is taken from the log any more; the held ones get until `flushWithin` to be
    // written, then are dropped. The writer has ended on return. For the owner; again, it
    // does nothing.
    void Stop(std::chrono::milliseconds flushWithin = kFlushAtStop);

private:
    void Run();
    void HoldDropNote();

    platform::NonBlockingWriter writer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> held_;
    std::size_t heldBytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    bool broken_ = false;
    std::chrono::steady_clock::time_point giveUpAt_;
    // Last: it starts once the rest is there.
    std::thread thread_;
};
