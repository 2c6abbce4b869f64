#include "platform/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// Descriptors the child keeps must not sit on 0..2, where /dev/null goes.
int AboveStdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void CloseRange(unsigned first, unsigned last) {
    if (first > last) return;
    if (syscall(SYS_close_range, first, last, 0) == 0) return;
    // Without close_range the limit bounds the loop; it was read before the fork.
    for (unsigned fd = first; fd <= last; ++fd) close(static_cast<int>(fd));
}

[[noreturn]] void RunChild(char* const* argv, int devNull, int errorPipe, pid_t parent, unsigned fdLimit) {
    for (int target = 0; target < 3; ++target) {
        if (dup2(devNull, target) < 0) _exit(127);
    }
    CloseRange(3, static_cast<unsigned>(errorPipe) - 1);
    CloseRange(static_cast<unsigned>(errorPipe) + 1, fdLimit);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the death signal was armed would leave the child behind.
    if (getppid() != parent) _exit(127);
    execv(argv[0], argv);
    const int error = errno;
    ssize_t ignored = write(errorPipe, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

bool Reap(pid_t pid, int* status) {
    for (;;) {
        if (waitpid(pid, status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

void SignalThrough(int pidfd, int number) { syscall(SYS_pidfd_send_signal, pidfd, number, nullptr, 0); }

// Whether the process behind `pidfd` ended within `wait`; it is not reaped.
bool WaitForEnd(int pidfd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace

int StartChild(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return 0;
    // Everything the child needs is made here: between fork and exec it may only make
    // async-signal-safe calls.
    std::vector<std::string> copies(argv);
    std::vector<char*> pointers;
    pointers.reserve(copies.size() + 1);
    for (auto& argument : copies) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    const long openMax = sysconf(_SC_OPEN_MAX);
    const unsigned fdLimit = openMax > 0 ? static_cast<unsigned>(openMax) : 1024u;
    const int devNull = AboveStdio(open("/dev/null", O_RDWR | O_CLOEXEC));
    int pipeEnds[2] = {-1, -1};
    if (devNull < 0 || pipe2(pipeEnds, O_CLOEXEC) != 0) {
        if (devNull >= 0) close(devNull);
        return 0;
    }
    const int readEnd = AboveStdio(pipeEnds[0]);
    const int writeEnd = AboveStdio(pipeEnds[1]);
    const pid_t parent = getpid();
    const pid_t pid = (readEnd < 0 || writeEnd < 0) ? -1 : fork();
    if (pid == 0) RunChild(pointers.data(), devNull, writeEnd, parent, fdLimit);
    close(devNull);
    if (writeEnd >= 0) close(writeEnd);
    if (pid < 0) {
        if (readEnd >= 0) close(readEnd);
        return 0;
    }
    int childError = 0;
    ssize_t got;
    do {
        got = read(readEnd, &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(readEnd);
    if (got != 0) {
        int status = 0;
        Reap(pid, &status);
        return 0;
    }
    return pid;
}

bool ChildHasEnded(int pid) {
    if (pid <= 0) return false;
    siginfo_t info{};
    for (;;) {
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
        if (errno != EINTR) return false;
    }
}

ChildJob::~ChildJob() { Close(); }

bool ChildJob::HasEnded(int pid) {
    // Under the lock the pid cannot be taken out and reaped, so it still names our child.
    std::lock_guard<std::mutex> lock(mutex_);
    return pids_.count(pid) == 1 && ChildHasEnded(pid);
}

int ChildJob::Start(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return 0;
    const int pid = StartChild(argv);
    if (pid > 0) pids_.insert(pid);
    return pid;
}

void ChildJob::Close() {
    std::set<int> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        taken.swap(pids_);
    }
    for (const int pid : taken) kill(pid, SIGKILL);
    for (const int pid : taken) {
        int status = 0;
        Reap(pid, &status);
    }
}

int ChildJob::OpenPidHandle(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pids_.count(pid) == 0) return -1;
    return PidfdOpen(pid);
}

bool ChildJob::Take(int pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return pids_.erase(pid) == 1;
}

int StopChild(int pid, ChildJob* job, std::chrono::milliseconds firstWait, std::chrono::milliseconds secondWait) {
    // kill(0) would hit our own process group, a negative pid a whole group.
    if (pid <= 0) return -1;
    // The pidfd keeps naming this process even after someone else reaps it, so the
    // signals below can never reach a process that reused the pid.
    const int pidfd = job ? job->OpenPidHandle(pid) : PidfdOpen(pid);
    if (!job && pidfd < 0 && errno == ESRCH) return -1;
    if (pidfd >= 0) {
        SignalThrough(pidfd, SIGTERM);
        if (!WaitForEnd(pidfd, firstWait)) {
            SignalThrough(pidfd, SIGTERM);
            if (!WaitForEnd(pidfd, secondWait)) SignalThrough(pidfd, SIGKILL);
        }
        close(pidfd);
    }
    if (job && !job->Take(pid)) return -1;
    if (pidfd < 0) {
        // Not watchable: the pid is ours and unreaped (it was in the job, or the caller
        // owns it), so a plain kill still names the right process.
        kill(pid, SIGKILL);
    }
    int status = 0;
    return Reap(pid, &status) ? status : -1;
}

}  // namespace platform
