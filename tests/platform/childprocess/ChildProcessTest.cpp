/*
 * Tests starting, watching and stopping child processes with StartChild, StopChild, ChildHasEnded
 * and ChildJob. They use a fixture program that gets a report path and a mode, writes the report
 * once set up, and is expected to exit, end on SIGTERM or ignore it according to that mode. IsGone
 * uses waitpid to confirm that a pid was reaped, so each test can check that a stop or a job close
 * left no child behind.
 */
#include "platform/ChildProcess.h"

#include "platform/StopSignals.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::TempFolder;

// The fixture's path comes from a build definition; the child gets the report path and a mode.
std::vector<std::string> FixtureArgs(const std::string& report, const char* mode) {
    return {VANTREL_CHILD_FIXTURE, report, mode};
}

// Spins with yield for up to ten seconds; false means the child never wrote its report.
bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Neither running nor a zombie: no longer our child at all.
bool IsGone(int pid) {
    int status = 0;
    // A zombie would be returned by waitpid and a running child would give 0, so only -1 with
    // ECHILD means the pid is no longer a child.
    return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(ChildProcess, TheChildGetsDevNullDefaultSignalsAndADeathSignal) {
    platform::BlockStopSignals();  // as the program does: SIGPIPE ignored, SIGTERM blocked
    TempFolder folder;
    // An open descriptor the child could inherit; the report listing only 0 to 2, all on
    // /dev/null, shows it did not reach the child.
    const int leaked = open("/dev/zero", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(leaked, 0);
    const std::string report = folder.File("report");
    const int pid = platform::StartChild(FixtureArgs(report, "exit"));
    close(leaked);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(report));
    // The child must have no signals blocked despite the parent's blocked SIGTERM, SIGPIPE at its
    // default, and SIGKILL (9) as its death signal.
    EXPECT_EQ(testsupport::ReadBytes(report),
              "fds 0=/dev/null 1=/dev/null 2=/dev/null \nblocked 0\nsigpipe default\ndeath 9\n");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ChildProcess, AChildThatObeysIsReapedAtOnceOneThatIgnoresIsKilledAfterBothWaits) {
    TempFolder folder;
    struct Case {
        const char* mode;
        int signal;
        std::chrono::milliseconds wait;
        std::chrono::milliseconds atLeast, below;
    };
    // An obeying child dies of SIGTERM well inside the limit; an ignoring one is killed with
    // SIGKILL only after both 150 ms waits, so about 280 ms at least pass.
    const Case cases[] = {
        {"obey", SIGTERM, platform::kChildStopWait, 0ms, 3000ms},
        // Two waits of 150 ms; a poll's time-out may end a little before the steady clock says.
        {"ignore", SIGKILL, 150ms, 280ms, 3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string report = folder.File(c.mode);
        const int pid = platform::StartChild(FixtureArgs(report, c.mode));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForFile(report));  // its SIGTERM disposition is set by now
        const auto start = std::chrono::steady_clock::now();
        const int status = platform::StopChild(pid, nullptr, c.wait, c.wait);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        EXPECT_TRUE(IsGone(pid));
    }
}

TEST(ChildProcess, AFailedStartGivesZeroAndItsStopDoesNothing) {
    platform::ChildJob job;
    EXPECT_EQ(platform::StartChild({"/no/such/program"}), 0);
    EXPECT_EQ(platform::StartChild({}), 0);
    EXPECT_EQ(job.Start({"/no/such/program"}), 0);
    // A pid of 0 from a failed start gives -1, with or without a job.
    EXPECT_EQ(platform::StopChild(0, nullptr), -1);
    EXPECT_EQ(platform::StopChild(0, &job), -1);
}

TEST(ChildProcess, AnEndedChildIsSeenWithoutBeingReapedSoItsStopStillReapsIt) {
    TempFolder folder;
    platform::ChildJob job;
    const int pid = job.Start(FixtureArgs(folder.File("a"), "ignore"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(folder.File("a")));
    // HasEnded and ChildHasEnded must report the end without reaping, shown by kill(pid, 0) still
    // succeeding on the zombie afterwards.
    EXPECT_FALSE(job.HasEnded(pid));
    EXPECT_FALSE(platform::ChildHasEnded(pid));
    kill(pid, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!job.HasEnded(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(job.HasEnded(pid));
    EXPECT_TRUE(platform::ChildHasEnded(pid));
    EXPECT_EQ(kill(pid, 0), 0);  // still there, as a zombie
    // StopChild then reaps the zombie and returns its SIGKILL status.
    const int status = platform::StopChild(pid, &job);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(IsGone(pid));
    // Reaped and out of the job: nothing is said of a pid the system may give away again.
    EXPECT_FALSE(job.HasEnded(pid));
    EXPECT_FALSE(platform::ChildHasEnded(pid));
    EXPECT_FALSE(platform::ChildHasEnded(0));
}

TEST(ChildProcess, ClosingTheJobKillsAndReapsEveryChildAndStartsNothingMore) {
    TempFolder folder;
    platform::ChildJob job;
    const int first = job.Start(FixtureArgs(folder.File("a"), "ignore"));
    const int second = job.Start(FixtureArgs(folder.File("b"), "obey"));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Close must end both children, including the one that ignores SIGTERM; afterwards the job
    // refuses new starts with 0.
    job.Close();
    EXPECT_TRUE(IsGone(first));
    EXPECT_TRUE(IsGone(second));
    EXPECT_EQ(job.Start(FixtureArgs(folder.File("c"), "exit")), 0);
    // The pids left the job, so a late stop must not signal whatever now holds them.
    EXPECT_EQ(platform::StopChild(first, &job), -1);
    job.Close();
}

TEST(ChildProcess, AStopAndTheJobsCloseRacingOverAPidReapItOnce) {
    TempFolder folder;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        platform::ChildJob job;
        // Odd rounds use a child that ignores SIGTERM, even rounds one that obeys.
        const int pid = job.Start(FixtureArgs(folder.File(std::to_string(round)), round % 2 ? "ignore" : "obey"));
        ASSERT_GT(pid, 0);
        int stopped = 0;
        // StopChild and Close race over the same pid with short waits; whichever reaps it, the pid
        // must be gone, and the stop's result is only checked when it did not return -1.
        std::thread stopper([&] { stopped = platform::StopChild(pid, &job, 20ms, 20ms); });
        std::thread closer([&] { job.Close(); });
        stopper.join();
        closer.join();
        EXPECT_TRUE(IsGone(pid));
        if (stopped != -1) {
            EXPECT_TRUE(WIFSIGNALED(stopped));
        }
    }
}

}  // namespace
