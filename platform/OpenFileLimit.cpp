#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool RaiseOpenFileLimit(std::string* why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (why) *why = std::string("getrlimit: ") + std::strerror(errno);
        return false;
    }
    if (limit.rlim_cur >= limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (why) *why = "setrlimit to " + std::to_string(limit.rlim_max) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace platform
