#include "common/EventLogMirror.h"
#include "common/EventLog.h"
#include "common/Regex.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWriters = 4;

// A pipe for the mirror, read only from when the test says so, to its end.
class Pipe {
public:
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~Pipe() {
        StartReading();
        CloseWriteEnd();
        if (reader_.joinable()) reader_.join();
        if (read_ >= 0) close(read_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int WriteEnd() const { return write_; }
    void CloseWriteEnd() {
        if (write_ >= 0) close(write_);
        write_ = -1;
    }
    void StartReading() {
        if (reading_ || read_ < 0) return;
        reading_ = true;
        reader_ = std::thread([this] {
            char bytes[4096];
            for (;;) {
                const ssize_t count = read(read_, bytes, sizeof bytes);
                if (count < 0 && errno == EINTR) continue;
                if (count <= 0) break;
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(bytes, static_cast<std::size_t>(count));
                arrived_.notify_all();
            }
        });
    }
    // Whether `line` has arrived within `bound`.
    bool Awaits(const std::string& line, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, bound, [&] { return text_.find(line) != std::string::npos; });
    }
    // Everything, once every write end has closed (the mirror's own opening of it too).
    std::string Everything() {
        CloseWriteEnd();
        StartReading();
        if (reader_.joinable()) reader_.join();
        return text_;
    }

private:
    int read_ = -1;
    int write_ = -1;
    bool reading_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string text_;
};

// Several threads log at once, "writer W line N" each; true when all have returned within
// `bound`. They are joined either way: `unblock` lets a writer held by the descriptor go.
bool LogFromSeveralThreads(int linesEach, std::chrono::milliseconds bound, const std::function<void()>& unblock) {
    std::mutex mutex;
    std::condition_variable ended;
    int done = 0;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int n = 0; n < linesEach; ++n) PrintLog(2, "writer %d line %d", w, n);
            std::lock_guard<std::mutex> lock(mutex);
            ++done;
            ended.notify_all();
        });
    bool returned;
    {
        std::unique_lock<std::mutex> lock(mutex);
        returned = ended.wait_for(lock, bound, [&] { return done == kWriters; });
    }
    if (!returned) unblock();
    for (auto& w : writers) w.join();
    return returned;
}

// The mirror's lines as they arrived: each whole, with its time, and whether the lines of
// each writer come in the order logged, a gap in them only where a line says how many were
// dropped there. `kept` and `dropped` count the lines written and the ones said dropped.
struct Arrived {
    std::vector<std::string> texts;  // without "vantrel: " and the time
    int kept = 0;
    long dropped = 0;
    int notes = 0;
};

Arrived Check(const std::string& text) {
    Arrived out;
    const std::regex line(R"(vantrel: \[\d\d/\d\d/\d{4}, \d\d:\d\d:\d\d\.\d{3}\] (.*))");
    const std::regex logged(R"(writer (\d) line (\d+))");
    const std::regex note(R"((\d+) event-log lines? (was|were) not written: standard error did not take them)");
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "cut after " << text.substr(text.size() > 100 ? text.size() - 100 : 0);
    std::map<int, int> last;     // writer: its last line seen
    std::map<int, bool> noted;  // writer: a drop was said since its last line
    std::istringstream lines(text);
    std::smatch match;
    for (std::string one; std::getline(lines, one);) {
        if (!std::regex_match(one, match, line)) {
            ADD_FAILURE() << "not a whole line: " << one;
            continue;
        }
        const std::string body = match[1];
        out.texts.push_back(body);
        if (std::regex_match(body, match, note)) {
            ++out.notes;
            out.dropped += std::stol(match[1]);
            for (int w = 0; w < kWriters; ++w) noted[w] = true;
        } else if (std::regex_match(body, match, logged)) {
            ++out.kept;
            const int w = std::stoi(match[1]), n = std::stoi(match[2]);
            const int expected = last.count(w) ? last[w] + 1 : 0;
            if (n != expected && !(n > expected && noted[w])) ADD_FAILURE() << "writer " << w << ": " << n << " after " << expected - 1;
            last[w] = n;
            noted[w] = false;
        }
    }
    return out;
}

// Logging beside a reader: every line arrives, in order, with its time; nothing is dropped.
TEST(EventLogMirror, EveryLineArrivesInOrderWithItsTime) {
    Pipe pipe;
    pipe.StartReading();
    auto mirror = std::make_unique<EventLogMirror>(pipe.WriteEnd());
    ASSERT_TRUE(LogFromSeveralThreads(300, testsupport::Scaled(30s), [] {}));
    mirror->Stop();
    mirror.reset();
    const Arrived arrived = Check(pipe.Everything());
    EXPECT_EQ(arrived.kept, kWriters * 300);
    EXPECT_EQ(arrived.notes, 0);
}

// Standard error that takes nothing (a pipe nobody reads, a paused terminal): logging goes on
// at once from every thread, and the stop gives up on the held lines in its bound. What the
// pipe took meanwhile is whole lines, in order.
TEST(EventLogMirror, OntoAStalledPipeLoggingReturnsAndTheStopEndsInItsBound) {
    Pipe pipe;
    auto mirror = std::make_unique<EventLogMirror>(pipe.WriteEnd());
    EXPECT_TRUE(LogFromSeveralThreads(2500, testsupport::Scaled(30s), [&] { pipe.StartReading(); }))
        << "logging waited for the pipe's reader";
    auto stop = std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        mirror->Stop();
        return Clock::now() - start;
    });
    const bool stopped = stop.wait_for(EventLogMirror::kFlushAtStop + testsupport::Scaled(5s)) == std::future_status::ready;
    if (!stopped) pipe.StartReading();
    EXPECT_TRUE(stopped) << "the stop waited for the pipe's reader";
    const auto took = stop.get();
    EXPECT_LT(took, EventLogMirror::kFlushAtStop + testsupport::Scaled(2s))
        << std::chrono::duration<double>(took).count() << " s";
    mirror.reset();
    const Arrived arrived = Check(pipe.Everything());
    EXPECT_GT(arrived.kept, 0);
    EXPECT_LT(arrived.kept, kWriters * 2500);
}

// Once the pipe is read again, the lines held arrive whole and in order, then the line saying
// how many were dropped, in their place, then what is logged afterwards.
TEST(EventLogMirror, ReadAgainTheHeldLinesArriveAndTheDropIsSaidInItsPlace) {
    Pipe pipe;
    auto mirror = std::make_unique<EventLogMirror>(pipe.WriteEnd());
    EXPECT_TRUE(LogFromSeveralThreads(2500, testsupport::Scaled(30s), [&] { pipe.StartReading(); }))
        << "logging waited for the pipe's reader";
    pipe.StartReading();
    EXPECT_TRUE(pipe.Awaits("not written: standard error did not take them\n", testsupport::Scaled(10s)));
    PrintLog(2, "after the stall");
    EXPECT_TRUE(pipe.Awaits("after the stall\n", testsupport::Scaled(10s)));
    mirror->Stop();
    mirror.reset();
    const Arrived arrived = Check(pipe.Everything());
    ASSERT_GE(arrived.texts.size(), 2u);
    EXPECT_EQ(arrived.texts.back(), "after the stall");
    EXPECT_NE(arrived.texts[arrived.texts.size() - 2].find(" not written: "), std::string::npos);
    EXPECT_GE(arrived.notes, 1);
    EXPECT_EQ(arrived.kept + arrived.dropped, kWriters * 2500);
}

}  // namespace
