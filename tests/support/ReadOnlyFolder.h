#pragma once
// Runs a check in a child process that cannot create files in a folder but can write the
// files handed to it. Root writes into any folder, so as root the child becomes the user
// nobody, the folder stays root's and the files are handed to nobody.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

constexpr uid_t kNobody = 65534;

enum class ReadOnlyRun { kPassed, kFailed, kCannotHold };

// The child's answer of `check`: kFailed when it answered false, could not run or died;
// kCannotHold when the child could create a file in `folder` or write one of `unwritable`
// after all (a user who may override file modes, say), so that the check would prove nothing.
// `folder` lies directly in a TempFolder, whose own folder is opened to others for the walk to it.
inline ReadOnlyRun RunWithReadOnlyFolderIfItHolds(const std::string& folder, const std::vector<std::string>& files,
                                                  const std::vector<std::string>& unwritable,
                                                  const std::function<bool()>& check) {
    namespace fs = std::filesystem;
    const bool root = geteuid() == 0;
    if (root) {
        for (const auto& file : files)
            if (chown(file.c_str(), kNobody, kNobody) != 0) return ReadOnlyRun::kFailed;
        fs::permissions(fs::path(folder).parent_path(), fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    constexpr int kHolds = 0, kFails = 1, kNoDrop = 2, kWritable = 3;
    const pid_t child = fork();
    if (child == 0) {
        if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(kNoDrop);
        const std::string probe = folder + "/.read-only-probe";
        const int made = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (made >= 0) {
            close(made);
            unlink(probe.c_str());
            _exit(kWritable);
        }
        for (const auto& file : unwritable) {
            const int opened = open(file.c_str(), O_WRONLY);
            if (opened >= 0) {
                close(opened);
                _exit(kWritable);
            }
        }
        _exit(check() ? kHolds : kFails);
    }
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    fs::permissions(folder, fs::perms::owner_all);
    if (!waited || !WIFEXITED(status)) return ReadOnlyRun::kFailed;
    switch (WEXITSTATUS(status)) {
        case kHolds: return ReadOnlyRun::kPassed;
        case kWritable: return ReadOnlyRun::kCannotHold;
        default: return ReadOnlyRun::kFailed;
    }
}

// As above, for a premise that holds for every user (the files to write are handed over):
// true only when the check passed.
inline bool RunWithReadOnlyFolder(const std::string& folder, const std::vector<std::string>& files,
                                  const std::function<bool()>& check) {
    return RunWithReadOnlyFolderIfItHolds(folder, files, {}, check) == ReadOnlyRun::kPassed;
}

}  // namespace testsupport
