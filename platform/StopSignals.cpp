#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

namespace {
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void BlockStopSignals() {
    signal(SIGPIPE, SIG_IGN);
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
    const sigset_t set = StopSet();
    for (;;) {
        int number = 0;
        if (sigwait(&set, &number) == 0) return number;
    }
}

StopSignalThread::StopSignalThread(std::function<void()> onStop)
    : thread_([this, onStop = std::move(onStop)] {
          WaitForStopSignal();
          if (!leaving_) onStop();
      }) {}

StopSignalThread::~StopSignalThread() {
    leaving_ = true;
    // Aimed at the thread alone, the signal ends its wait and reaches nobody else; a thread
    // that has already ended is not signalled.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

}  // namespace platform
