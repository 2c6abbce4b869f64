#include "platform/NonBlockingWriter.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

char PatternByte(std::size_t offset) { return static_cast<char>('a' + offset % 26); }

// What the writer writes to and what the test reads from: a pipe, or a terminal (its writing
// side raw, so that the bytes arrive as written), paused as Ctrl+S pauses it.
struct Unread {
    const char* name;
    enum { Pipe, Terminal, PausedTerminal } kind;
};

struct Ends {
    int write = -1;
    int read = -1;
    ~Ends() {
        if (write >= 0) close(write);
        if (read >= 0) close(read);
    }
};

bool Open(const Unread& c, Ends& ends) {
    if (c.kind == Unread::Pipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        ends.read = fds[0];
        ends.write = fds[1];
    } else {
        if (openpty(&ends.read, &ends.write, nullptr, nullptr, nullptr) != 0) return false;
        termios mode{};
        if (tcgetattr(ends.write, &mode) != 0) return false;
        cfmakeraw(&mode);
        if (tcsetattr(ends.write, TCSANOW, &mode) != 0) return false;
        if (c.kind == Unread::PausedTerminal && tcflow(ends.write, TCOOFF) != 0) return false;
    }
    return fcntl(ends.read, F_SETFL, fcntl(ends.read, F_GETFL) | O_NONBLOCK) == 0;
}

// Reads what has arrived, waiting at most `wait` for the first of it.
std::string ReadSome(int fd, std::chrono::milliseconds wait) {
    std::string text;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return text;
    char bytes[65536];
    ssize_t count;
    while ((count = read(fd, bytes, sizeof bytes)) > 0) text.append(bytes, static_cast<std::size_t>(count));
    return text;
}

// A descriptor whose reader takes nothing: each write takes what fits and then gives up in its
// wait, however little room was left, so its caller is never held; what it took arrives whole
// and in order once the reader reads.
TEST(NonBlockingWriter, OntoADescriptorNobodyReadsTakesWhatFitsAndReturns) {
    const Unread cases[] = {{"pipe", Unread::Pipe}, {"terminal", Unread::Terminal},
                            {"paused terminal", Unread::PausedTerminal}};
    for (const Unread& c : cases) {
        SCOPED_TRACE(c.name);
        Ends ends;
        ASSERT_TRUE(Open(c, ends));
        std::string data(platform::NonBlockingWriter::kMaxPiece, '\0');
        auto filling = std::async(std::launch::async, [&] {
            platform::NonBlockingWriter writer(ends.write);
            std::size_t taken = 0;
            // Far more than any pipe or terminal holds: one that never fills fails here.
            while (taken < (16u << 20)) {
                for (std::size_t k = 0; k < data.size(); ++k) data[k] = PatternByte(taken + k);
                const long count = writer.WriteSome(data.data(), data.size(), 20ms);
                if (count <= 0) return count < 0 ? -1L : static_cast<long>(taken);
                taken += static_cast<std::size_t>(count);
            }
            return -2L;
        });
        std::string arrived;
        const bool returned = filling.wait_for(testsupport::Scaled(10s)) == std::future_status::ready;
        // A write that waits for the reader is let go, so that the test ends.
        if (c.kind == Unread::PausedTerminal) tcflow(ends.write, TCOON);
        while (filling.wait_for(0s) != std::future_status::ready) arrived += ReadSome(ends.read, 20ms);
        EXPECT_TRUE(returned) << "a write waited for the reader";
        const long taken = filling.get();
        ASSERT_GE(taken, 0);
        if (c.kind == Unread::PausedTerminal) {
            EXPECT_EQ(taken, 0);
        }
        const auto deadline = Clock::now() + testsupport::Scaled(10s);
        while (arrived.size() < static_cast<std::size_t>(taken) && Clock::now() < deadline)
            arrived += ReadSome(ends.read, 20ms);
        ASSERT_EQ(arrived.size(), static_cast<std::size_t>(taken));
        for (std::size_t k = 0; k < arrived.size(); ++k) ASSERT_EQ(arrived[k], PatternByte(k)) << "at " << k;
    }
}

// A pipe whose reader has gone, before or after the writer was made, is an error at once, and
// no SIGPIPE comes of it.
TEST(NonBlockingWriter, APipeWithoutItsReaderFailsAtOnce) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "closed before" : "closed after");
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        if (before) close(fds[0]);
        {
            platform::NonBlockingWriter writer(fds[1]);
            if (!before) close(fds[0]);
            EXPECT_EQ(writer.WriteSome("line\n", 5, testsupport::Scaled(10s)), -1);
        }
        close(fds[1]);
    }
}

}  // namespace
