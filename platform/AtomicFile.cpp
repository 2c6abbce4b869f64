#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

std::atomic<void (*)()> g_crashPoint{nullptr};

std::string TooLarge() { return "larger than " + std::to_string(kMaxConfigFileBytes) + " bytes"; }

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Overwrites the file and cuts it to the new length: writing over the old bytes needs no
// new room on a full disk, where cutting first could leave the file empty.
bool WriteInPlace(const std::string& path, const std::string& contents) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, contents) && ftruncate(fd, static_cast<off_t>(contents.size())) == 0 && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok;
}

// The rename is durable only once the folder's entry is on disk; failing here loses
// nothing, the new contents are already in place.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

FileReadStatus ReadWholeFile(const std::string& path, std::string* contents, std::string* why) {
    contents->clear();
    const auto fail = [&](std::string reason) {
        contents->clear();
        if (why) *why = std::move(reason);
        return FileReadStatus::Failed;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileReadStatus::Missing;
        return fail(std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return fail(std::strerror(error));
    }
    if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxConfigFileBytes) {
        close(fd);
        return fail(S_ISREG(st.st_mode) ? TooLarge() : "not a regular file");
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            close(fd);
            return fail(std::strerror(error));
        }
        if (n == 0) break;
        // The file may grow after fstat; the limit holds for what is actually read.
        if (contents->size() + static_cast<std::size_t>(n) > kMaxConfigFileBytes) {
            close(fd);
            return fail(TooLarge());
        }
        contents->append(buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    return FileReadStatus::Read;
}

bool ReplaceWholeFile(const std::string& path, const std::string& contents, unsigned newFileMode) {
    if (path.empty()) return false;
    mode_t mode = static_cast<mode_t>(newFileMode & 07777);
    bool exists = false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        // The rename would replace a file we may not write; refuse as Windows refuses to
        // open a read-only file for writing.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)
            return false;
        mode = st.st_mode & 07777;
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }

    std::string temporary = FolderOf(path) + "/." + NameOf(path) + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        // A folder we may not write holding a file we may: Windows writes such a file in
        // place, and so do we, giving up the whole-or-nothing change only there.
        return exists && (errno == EACCES || errno == EPERM) && WriteInPlace(path, contents);
    }
    bool ok = WriteAll(fd, contents) && fchmod(fd, mode) == 0;
    // Root rewriting a user's file hands it back to that user; others cannot give a file
    // away, and their own ownership still lets them and the owner's mode bits work as before.
    if (ok && exists && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != getegid()))
        ok = fchown(fd, st.st_uid, st.st_gid) == 0;
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) {
        if (auto hook = g_crashPoint.load()) hook();
        ok = rename(temporary.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

void SetReplaceCrashPointForTests(void (*hook)()) { g_crashPoint.store(hook); }

}  // namespace platform
