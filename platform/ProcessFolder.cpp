/*
 * Reads the /proc exe link into a buffer that doubles until the whole target fits, then drops a "
 * (deleted)" suffix and everything after the last slash.
 */
#include "platform/ProcessFolder.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ProcessImageFolder(std::uint32_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
        if (n <= 0) return {};
        // readlink adds no terminating zero and returns at most the buffer's size, so a result
        // that fills the buffer may be cut short; only a shorter one is whole.
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            // A running image whose file was replaced reads as "<path> (deleted)".
            const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() &&
                path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
                path.resize(path.size() - deleted.size());
            auto slash = path.rfind('/');
            if (slash == std::string::npos) return {};
            return path.substr(0, slash + 1);
        }
        // Stops at 1 MiB, which is 4096 doubled eight times.
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace platform
