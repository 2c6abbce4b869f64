/*
 * Fills buffers from getrandom, looping because one call may return fewer bytes than asked;
 * RandomUint64 builds on it.
 */
#include "platform/RandomBytes.h"

#include <cerrno>
#include <stdexcept>

#include <sys/random.h>

namespace platform {

bool FillRandomBytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            // A signal that interrupts the call is retried rather than counted as a failure.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t RandomUint64() {
    std::uint64_t value = 0;
    if (!FillRandomBytes(&value, sizeof value)) throw std::runtime_error("no random bytes from the kernel");
    return value;
}

}  // namespace platform
