#include "platform/OpenFileLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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

// What may still be opened under the soft limit: one fewer with each descriptor opened, and
// none when the last has been taken, though counting then has no descriptor to look with.
TEST(OpenFileLimit, FreeDescriptorsCountsWhatMayStillBeOpened) {
    const int failed = InChild([] {
        const long before = platform::FreeDescriptors();
        if (before <= 0) return 1;
        const rlimit start = Current();
        const rlimit lowered{start.rlim_cur - static_cast<rlim_t>(before) + 10, start.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 2;
        if (platform::FreeDescriptors() != 10) return 3;
        for (int k = 0; k < 3; ++k)
            if (open("/dev/null", O_RDONLY) < 0) return 4;
        if (platform::FreeDescriptors() != 7) return 5;
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        return platform::FreeDescriptors() == 0 ? 0 : 6;
    });
    EXPECT_EQ(failed, 0);
}

}  // namespace
