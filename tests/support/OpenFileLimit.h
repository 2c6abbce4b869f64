#pragma once
// For a test that holds thousands of connections: a login's soft limit on open descriptors is
// often 1,024, well below its hard limit. The soft limit is raised for the test's lifetime (a
// child started meanwhile inherits it) and put back afterwards.
#include <sys/resource.h>

namespace testsupport {

class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t wanted) {
        if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        restore_ = true;
        rlimit raised = saved_;
        if (raised.rlim_cur < wanted) raised.rlim_cur = raised.rlim_max < wanted ? raised.rlim_max : wanted;
        reached_ = raised.rlim_cur >= wanted && setrlimit(RLIMIT_NOFILE, &raised) == 0;
    }
    ~OpenFileLimit() {
        if (restore_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

    // False when the hard limit is below what was wanted: only root could raise it.
    bool Reached() const { return reached_; }
    rlim_t HardLimit() const { return saved_.rlim_max; }

private:
    rlimit saved_{};
    bool restore_ = false;
    bool reached_ = false;
};

}  // namespace testsupport
