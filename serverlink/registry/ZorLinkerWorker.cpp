// The registry's worker: idle decoders are released, alarms and camera status refreshed,
// reconnected servers reloaded and broken connections repaired.
#include "serverlink/registry/ZorLinker.h"

#include "serverlink/decode/MPEG4FrameStorage.h"

#include <chrono>

namespace {

constexpr double kSecond = 1.0 / 86400.0;
// The 15th failed check in a row repairs; the counter then restarts at -15, so the next
// repair comes 30 checks later.
constexpr int kRepairAfter = 14;
constexpr int kRepairRestart = -15;

}  // namespace

void ZORLinker::WorkerMain() {
    WorkerCounters counters;
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stopChanged_.wait_for(lock, std::chrono::milliseconds(1000),
                                  [this] { return stopRequested_.load(); })) {
        lock.unlock();
        WorkerWakeUp(counters);
        lock.lock();
    }
    workerEnded_ = true;
    stopChanged_.notify_all();
}

void ZORLinker::WorkerWakeUp(WorkerCounters& counters) {
    if (!module_ || !loaded_ || running_ == 0) return;

    frameStorage_->PurgeIdleProcessors(Now() - 5 * kSecond);
    if (Now() - lastFrameCall_.load() > kSecond) frameStorage_->ClearLiveProcessors();

    if (counters.ticks % 2 != 0) {
        ++counters.ticks;
        return;
    }
    int value = 0;
    module_->WD(&value);
    PollStatus();
    CheckConnections(counters);
    ++counters.ticks;
}

void ZORLinker::PollStatus() {
    if (!loaded_) return;
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    for (auto& r : servers_) {
        if (!r.infoLoaded) continue;
        zor::TCamStatusData status;
        if (module_->GetCamsStatus(r.id, &status) <= 0) continue;
        r.status = status;
        int count = r.info.cameraCount;
        const int first = r.info.firstCamera;
        // Entry k of the record's alarms is camera index first + k of the client's alarm
        // cache, which holds every index; a server whose cameras start beyond 127 has alarms too.
        if (count < 0 || count > static_cast<int>(zor::kMaxCamerasPerServer) || first < 0 ||
            first > kCameraIndices - count)
            count = 0;
        for (int k = 0; k < count; ++k) {
            zor::TCamAlarmData alarm;
            if (module_->GetAlarmInfo(first + k, &alarm) > 0)
                r.alarms[static_cast<std::size_t>(k)] = alarm;
            if (StopRequested()) return;
        }
    }
}

void ZORLinker::CheckConnections(WorkerCounters& counters) {
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    for (std::size_t i = 0; i < servers_.size() && i < counters.failures.size(); ++i) {
        auto& r = servers_[i];
        if (r.id == 0) continue;
        zor::TSocketState s = zor::kSocketIdle;
        module_->State(&s, r.id);
        r.state = s;
        int& failures = counters.failures[i];
        if (s == zor::kSocketConnected) {
            failures = 0;
            if (!r.infoLoaded) LoadAndOpenArchive(r);
        } else {
            r.infoLoaded = false;
            if (s != zor::kSocketIdle) {
                const int seen = failures;
                failures = seen + 1;
                if (seen == kRepairAfter) {
                    module_->RepairConnection(r.id);
                    failures = kRepairRestart;
                }
            }
        }
        if (StopRequested()) break;
    }
}
