// The registry's worker: idle decoders are released, alarms and camera status refreshed,
// reconnected servers reloaded and broken connections repaired.
#include "serverlink/registry/ZorLinker.h"

#include "serverlink/decode/MPEG4FrameStorage.h"

#include <chrono>
#include <vector>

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

// The network calls go out with the server lock left, one server after another; each
// server's answers are taken in under the lock, unless that opening of the server is gone.
void ZORLinker::PollStatus() {
    if (!loaded_) return;
    struct Polled {
        ServerTicket ticket;
        int first;
        int count;
    };
    std::vector<Polled> polled;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        for (std::size_t i = 0; i < servers_.size(); ++i) {
            const ServerRecord& r = servers_[i];
            if (!r.infoLoaded) continue;
            int count = r.info.cameraCount;
            const int first = r.info.firstCamera;
            // Entry k of the record's alarms is camera index first + k of the client's alarm
            // cache, which holds every index; a server whose cameras start beyond 127 has alarms too.
            if (count < 0 || count > static_cast<int>(zor::kMaxCamerasPerServer) || first < 0 ||
                first > kCameraIndices - count)
                count = 0;
            polled.push_back({TicketOf(i), first, count});
        }
    }
    for (const Polled& p : polled) {
        zor::TCamStatusData status;
        if (module_->GetCamsStatus(p.ticket.id, &status) <= 0) continue;
        std::array<zor::TCamAlarmData, zor::kMaxCamerasPerServer> alarms{};
        std::array<bool, zor::kMaxCamerasPerServer> read{};
        bool stopped = false;
        for (int k = 0; k < p.count && !stopped; ++k) {
            const auto at = static_cast<std::size_t>(k);
            read[at] = module_->GetAlarmInfo(p.first + k, &alarms[at]) > 0;
            stopped = StopRequested();
        }
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        ServerRecord* r = Find(p.ticket);
        if (r && r->infoLoaded) {
            r->status = status;
            for (std::size_t k = 0; k < read.size(); ++k)
                if (read[k]) r->alarms[k] = alarms[k];
        }
        if (stopped) return;
    }
}

void ZORLinker::CheckConnections(WorkerCounters& counters) {
    std::vector<ServerTicket> open;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        for (std::size_t i = 0; i < servers_.size() && i < counters.failures.size(); ++i)
            if (servers_[i].id != 0) open.push_back(TicketOf(i));
    }
    for (const ServerTicket& ticket : open) {
        zor::TSocketState s = zor::kSocketIdle;
        module_->State(&s, ticket.id);
        bool load = false;
        std::uint64_t begun = 0;
        bool repair = false;
        {
            std::lock_guard<std::recursive_mutex> lock(serverLock_);
            ServerRecord* r = Find(ticket);
            if (!r) continue;
            r->Checked(s);
            int& failures = counters.failures[ticket.position];
            if (s == zor::kSocketConnected) {
                failures = 0;
                if (!r->infoLoaded && !r->loading) {
                    load = true;
                    begun = BeginLoad(*r);
                }
            } else {
                r->infoLoaded = false;
                if (s != zor::kSocketIdle) {
                    const int seen = failures;
                    failures = seen + 1;
                    if (seen == kRepairAfter) {
                        repair = true;
                        failures = kRepairRestart;
                    }
                }
            }
        }
        if (load) {
            LoadInformation(ticket, begun);
            OpenArchive(ticket.id);
        }
        if (repair) module_->RepairConnection(ticket.id);
        if (StopRequested()) break;
    }
}
