/*
 * Picks the lock folder, then opens the lock file and takes a non-blocking exclusive flock,
 * keeping the descriptor open on success.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/PrivateFolder.h"

namespace platform {

std::string InstanceLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The runtime folder is used as given; only the temporary-folder fallback is checked for
    // ownership.
    if (runtime && *runtime) return runtime;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    if (base.back() != '/') base += '/';
    // Others can write to the temporary folder: a name planted there must not take our lock.
    const std::string folder = base + "vantrel-" + std::to_string(getuid());
    return EnsurePrivateFolder(folder) ? folder : std::string();
}

bool TakeInstanceLock(const std::string& folder, const std::string& fileName) {
    if (folder.empty() || fileName.empty()) return false;
    const std::string path = folder + "/" + fileName;
    // O_NOFOLLOW makes the open fail when the final name is a symlink.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // LOCK_NB fails at once while another process holds the lock, so startup never waits; the
    // descriptor is closed on that path only.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;
}

}  // namespace platform
