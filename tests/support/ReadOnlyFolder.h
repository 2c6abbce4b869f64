#pragma once
// Runs a check in a child process that cannot create files in a folder but can write the
// files already in it. Root writes into any folder, so as root the child becomes the user
// nobody, the folder stays root's and the files are handed to nobody.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

constexpr uid_t kNobody = 65534;

// The child's answer of `check`; false when it could not run or died. `folder` lies directly in
// a TempFolder, whose own folder is opened to others for the walk to it.
inline bool RunWithReadOnlyFolder(const std::string& folder, const std::vector<std::string>& files,
                                  const std::function<bool()>& check) {
    namespace fs = std::filesystem;
    const bool root = geteuid() == 0;
    if (root) {
        for (const auto& file : files)
            if (chown(file.c_str(), kNobody, kNobody) != 0) return false;
        fs::permissions(fs::path(folder).parent_path(), fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const pid_t child = fork();
    if (child == 0) {
        if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    fs::permissions(folder, fs::perms::owner_all);
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
