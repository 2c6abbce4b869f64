#pragma once
// Ends a blocking socket's waits from another thread: the waits poll its descriptor beside
// the socket's, so setting it wakes them at once. Once set it stays set until Reset.
#include <atomic>

namespace platform {

class WaitCancel {
public:
    WaitCancel();
    ~WaitCancel();
    WaitCancel(const WaitCancel&) = delete;
    WaitCancel& operator=(const WaitCancel&) = delete;

    void Set();
    // Only while nobody waits on it.
    void Reset();
    bool IsSet() const { return set_.load(); }
    // Readable while set. -1 when the system could not give one: a set is then seen only
    // before and between waits, not during one.
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> set_{false};
};

}  // namespace platform
