#include "platform/WaitCancel.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

WaitCancel::WaitCancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitCancel::~WaitCancel() {
    if (fd_ >= 0) close(fd_);
}

void WaitCancel::Set() {
    set_.store(true);
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // A counter that is already non-zero stays readable, which is all a waiter looks for.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

void WaitCancel::Reset() {
    set_.store(false);
    if (fd_ < 0) return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
}

}  // namespace platform
