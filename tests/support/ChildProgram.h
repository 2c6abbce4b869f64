#pragma once
// A helper program that a test runs beside itself (a tray host, say), ended with the test.
#include "tests/support/ChildWait.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildProgram {
public:
    explicit ChildProgram(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        // The test may block its stop signals for a thread of its own, as the programs do:
        // the helper starts with none blocked, so that its SIGTERM below ends it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        const int failed = posix_spawnp(&pid_, args[0], nullptr, &attributes, args.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~ChildProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    // Polls until the program has ended or the deadline has passed; false on the deadline,
    // and the program is then stopped.
    bool WaitForExit(std::chrono::milliseconds deadline, int* status) {
        *status = WaitForChildEnd(pid_, deadline);
        pid_ = -1;
        return *status >= 0;
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace testsupport
