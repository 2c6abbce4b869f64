#include "platform/NonBlockingWriter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

static_assert(NonBlockingWriter::kMaxPiece <= PIPE_BUF, "a piece must reach a pipe whole");

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

}  // namespace

NonBlockingWriter::NonBlockingWriter(int fd) : fd_(fd) {
    struct stat shared{};
    if (fd < 0 || fstat(fd, &shared) != 0) return;
    socket_ = S_ISSOCK(shared.st_mode);
    if (!S_ISFIFO(shared.st_mode) && !S_ISCHR(shared.st_mode)) return;
    // After poll says a terminal can take bytes it may still have room for fewer than a
    // piece, and a blocking write would then wait for its reader; an opening of our own can be
    // non-blocking without touching the shared one. Without it (no /proc, a pipe end whose
    // reader has gone) a pipe still takes a piece whole once poll says it can.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return;
    struct stat opened{};
    if (fstat(own, &opened) == 0 && SameFile(shared, opened)) {
        own_ = own;
    } else {
        close(own);
    }
}

NonBlockingWriter::~NonBlockingWriter() {
    if (own_ >= 0) close(own_);
}

long NonBlockingWriter::WriteSome(const char* data, std::size_t size, std::chrono::milliseconds wait) {
    if (fd_ < 0) return -1;
    if (!data || size == 0) return 0;
    size = std::min(size, kMaxPiece);
    const int fd = own_ >= 0 ? own_ : fd_;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, RemainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready == 0) {
            // poll's clock is coarser than the deadline's.
            if (Clock::now() >= deadline) return 0;
            continue;
        }
        if (entry.revents & (POLLERR | POLLNVAL)) return -1;
        const ssize_t written = socket_ ? send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, data, size);
        if (written >= 0) return static_cast<long>(written);
        if (errno == EINTR) continue;
        // Taken by another writer between the poll and the write.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

}  // namespace platform
