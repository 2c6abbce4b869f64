/*
 * Creates the folder when missing, then trusts it only after lstat shows a real folder owned by
 * the effective user.
 */
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

bool EnsurePrivateFolder(const std::string& path) {
    if (path.empty()) return false;
    // EEXIST is accepted so an existing path goes on to the lstat check, which refuses symlinks
    // and others' folders.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!IsPrivateFolder(path)) return false;
    // chmod runs only after the check, so it never changes a planted path.
    return chmod(path.c_str(), 0700) == 0;
}

}  // namespace platform
