/*
 * Reads RLIMIT_NOFILE with getrlimit, lifting the soft limit to the hard one, or subtracting the
 * count of open descriptors listed in /proc/self/fd from the soft limit.
 */
#include "platform/OpenFileLimit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace platform {

bool RaiseOpenFileLimit(std::string* why) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (why) *why = std::string("getrlimit: ") + std::strerror(errno);
        return false;
    }
    // A soft limit already at the hard limit needs no setrlimit call.
    if (limit.rlim_cur >= limit.rlim_max) return true;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        if (why) *why = "setrlimit to " + std::to_string(limit.rlim_max) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

long FreeDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    DIR* folder = opendir("/proc/self/fd");
    // Running out of descriptors while opening the folder itself means none is free, which is why
    // it gives 0 rather than -1.
    if (!folder) return errno == EMFILE || errno == ENFILE ? 0 : -1;
    // The folder's own descriptor is among them, and is free again once it is closed.
    long open = -1;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++open;
    closedir(folder);
    // RLIM_INFINITY, too, is past the largest long.
    const long soft = limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<long>::max())
                          ? std::numeric_limits<long>::max()
                          : static_cast<long>(limit.rlim_cur);
    // For example, a soft limit of 1024 with 10 open gives 1014; if more are open than the limit
    // now allows, it gives 0 rather than a negative count.
    return soft > open ? soft - open : 0;
}

}  // namespace platform
