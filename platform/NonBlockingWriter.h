#pragma once
// Writes to a descriptor that others share (standard error, say) without ever waiting on it
// longer than asked: a terminal paused with Ctrl+S or a pipe whose reader stalls holds up
// only the caller's next try, never a write in progress.
#include <chrono>
#include <cstddef>

namespace platform {

class NonBlockingWriter {
public:
    // The most one write hands over: a pipe takes that much whole, never mixed with the bytes
    // of the descriptor's other writers.
    static constexpr std::size_t kMaxPiece = 4096;

    // `fd` stays its owner's: it is neither closed nor changed (making it non-blocking would
    // reach everyone who shares it, such as the shell reading the same terminal). A pipe or a
    // terminal is written through a non-blocking opening of its own when the system gives one.
    explicit NonBlockingWriter(int fd);
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // Waits at most `wait` for the descriptor to take bytes, then writes what it takes at once
    // of the first kMaxPiece bytes of `data`: the count written, 0 when it took none in time,
    // -1 when it cannot be written at all (a pipe nobody can read any more, a bad descriptor).
    // A pipe without a reader is told by its error before any write; SIGPIPE is the process's
    // to ignore (the program ignores it).
    long WriteSome(const char* data, std::size_t size, std::chrono::milliseconds wait);

private:
    int fd_;
    int own_ = -1;
    bool socket_ = false;
};

}  // namespace platform
