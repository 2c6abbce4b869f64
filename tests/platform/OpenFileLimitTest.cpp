#include "platform/OpenFileLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/ChildWait.h"

namespace {

using namespace std::chrono_literals;

// Runs `body` in a child of its own, whose limits may then be lowered for good; its exit code
// says which check failed (0: none).
int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    const int status = testsupport::WaitForChildEnd(pid, 10s);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

rlimit Current() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}

struct LimitCase {
    const char* name;
    rlim_t soft;
    rlim_t hard;
};

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    const rlimit start = Current();
    const LimitCase cases[] = {
        {"soft below hard", 64, start.rlim_max},
        {"soft at hard", 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int failed = InChild([&] {
            const rlimit lowered{c.soft, c.hard};
            if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 1;
            std::string why = "untouched";
            if (!platform::RaiseOpenFileLimit(&why)) return 2;
            if (why != "untouched") return 3;
            const rlimit now = Current();
            if (now.rlim_max != c.hard) return 4;
            return now.rlim_cur == c.hard ? 0 : 5;
        });
        EXPECT_EQ(failed, 0);
    }
}

}  // namespace
