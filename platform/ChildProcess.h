#pragma once
// Child processes: started without a shell, grouped in a job that kills them when it is
// closed, and stopped by asking first and killing last. Only the stop or the job's close
// reaps a child; nothing here installs a SIGCHLD handler or waits for any child, so other
// code that starts processes is never robbed of its exit statuses.
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

// Starts argv[0] (a path, not searched for) with `argv`. The child has stdin, stdout and
// stderr on /dev/null, no other descriptor, an empty signal mask, SIGPIPE at its default
// and SIGKILL as its death signal. The death signal follows the thread that forks, not the
// process: start children from a thread that lives as long as they do. Gives the child's
// pid, or 0 when it could not be started (exec failed included; that child is reaped).
int StartChild(const std::vector<std::string>& argv);

// Whether the child `pid` has ended; it is not reaped, so its stop still reaps it. False for
// a pid that is not an unreaped child of this process.
bool ChildHasEnded(int pid);

// A set of running children that are killed and reaped when the job closes. The pid set
// keeps every pid that is not yet reaped: only a pid in the set is ever signalled, and
// whoever takes a pid out of the set reaps it, so a pid the system has handed to another
// process is never hit.
class ChildJob {
public:
    ChildJob() = default;
    ~ChildJob();
    ChildJob(const ChildJob&) = delete;
    ChildJob& operator=(const ChildJob&) = delete;

    // StartChild inside the job; 0 once the job is closed.
    int Start(const std::vector<std::string>& argv);

    // Takes every pid out, kills and reaps each; later starts give 0. Idempotent.
    void Close();

    // ChildHasEnded for a pid that is still in the job; false for any other.
    bool HasEnded(int pid);

private:
    friend int StopChild(int pid, ChildJob* job, std::chrono::milliseconds firstWait,
                         std::chrono::milliseconds secondWait);

    // A pidfd of `pid` while it is in the set, else -1.
    int OpenPidHandle(int pid);
    // True when `pid` was in the set; the caller then reaps it.
    bool Take(int pid);

    std::mutex mutex_;
    std::set<int> pids_;
    bool closed_ = false;
};

constexpr std::chrono::milliseconds kChildStopWait{5000};

// Asks the child to end with SIGTERM and waits up to `firstWait`; asks again and waits up
// to `secondWait`; then kills it with SIGKILL; then reaps it. With a job, a pid that is not
// in it (already reaped by the job's close) is left alone. Pid 0 does nothing. Gives the
// wait status of the reaped child, or -1 when this call reaped nothing.
int StopChild(int pid, ChildJob* job, std::chrono::milliseconds firstWait = kChildStopWait,
              std::chrono::milliseconds secondWait = kChildStopWait);

}  // namespace platform
