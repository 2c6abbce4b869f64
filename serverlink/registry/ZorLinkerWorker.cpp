// The registry's worker: idle decoders are released, alarms and camera status refreshed,
// reconnected servers reloaded and broken connections repaired.
#include "serverlink/registry/ZorLinker.h"

#include "serverlink/decode/MPEG4FrameStorage.h"

#include <chrono>
#include <system_error>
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
    while (!stopChanged_.wait_for(lock, options_.workerPeriod, [this] { return stopRequested_.load(); })) {
        lock.unlock();
        WakeUp(counters);
        lock.lock();
    }
    lock.unlock();
    StopRounds();
    lock.lock();
    workerEnded_ = true;
    stopChanged_.notify_all();
}

void ZORLinker::WorkerWakeUp(WorkerCounters& counters) {
    WakeUp(counters);
    WaitForRounds();
}

void ZORLinker::WakeUp(WorkerCounters& counters) {
    if (!module_ || !loaded_ || running_ == 0) return;

    frameStorage_->PurgeIdleProcessors(Now() - 5 * kSecond);
    if (Now() - lastFrameCall_.load() > kSecond) frameStorage_->ClearLiveProcessors();

    if (counters.ticks % 2 != 0) {
        ++counters.ticks;
        return;
    }
    StartRounds();
    ++counters.ticks;
}

void ZORLinker::StartRounds() {
    std::vector<std::size_t> open;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        for (std::size_t i = 0; i < servers_.size() && i < rounds_.size(); ++i)
            if (servers_[i].id != 0) open.push_back(i);
    }
    std::unique_lock<std::mutex> lock(roundsLock_);
    for (const std::size_t i : open) {
        if (roundsStopping_) return;
        ServerRounds& rounds = rounds_[i];
        if (rounds.due || rounds.busy) continue;
        rounds.due = true;
        if (rounds.thread.joinable()) continue;
        try {
            rounds.thread = std::thread([this, i] { RoundsMain(i); });
        } catch (const std::system_error&) {
            // Without a thread of its own the server's round runs here, as it always did.
            RunDueRound(lock, i);
        }
    }
    roundsChanged_.notify_all();
}

void ZORLinker::RoundsMain(std::size_t position) {
    ServerRounds& rounds = rounds_[position];
    std::unique_lock<std::mutex> lock(roundsLock_);
    for (;;) {
        roundsChanged_.wait(lock, [&] { return roundsStopping_ || rounds.due; });
        if (roundsStopping_) return;
        RunDueRound(lock, position);
    }
}

// Runs the round that is due at `position` with the rounds' lock left meanwhile.
void ZORLinker::RunDueRound(std::unique_lock<std::mutex>& lock, std::size_t position) {
    ServerRounds& rounds = rounds_[position];
    rounds.due = false;
    rounds.busy = true;
    lock.unlock();
    ServerRound(position, rounds.failures);
    lock.lock();
    rounds.busy = false;
    roundsChanged_.notify_all();
}

void ZORLinker::WaitForRounds() {
    std::unique_lock<std::mutex> lock(roundsLock_);
    roundsChanged_.wait(lock, [this] {
        if (roundsStopping_) return true;
        for (const ServerRounds& r : rounds_)
            if (r.due || r.busy) return false;
        return true;
    });
}

void ZORLinker::StopRounds() {
    {
        std::lock_guard<std::mutex> lock(roundsLock_);
        roundsStopping_ = true;
    }
    roundsChanged_.notify_all();
    for (ServerRounds& r : rounds_)
        if (r.thread.joinable()) r.thread.join();
}

void ZORLinker::ServerRound(std::size_t position, int& failures) {
    ServerTicket ticket;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        if (position >= servers_.size() || servers_[position].id == 0) return;
        ticket = TicketOf(position);
    }
    int value = 0;
    module_->WDOfServer(ticket.id, &value);
    if (StopRequested()) return;
    PollStatus(ticket);
    if (StopRequested()) return;
    CheckConnection(ticket, failures);
}

// The network calls go out with the server lock left; the answers are taken in under the
// lock, unless that opening of the server is gone.
void ZORLinker::PollStatus(const ServerTicket& ticket) {
    int count = 0;
    int first = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        const ServerRecord* r = Find(ticket);
        if (!r || !r->infoLoaded) return;
        count = r->info.cameraCount;
        first = r->info.firstCamera;
    }
    // Entry k of the record's alarms is camera index first + k of the client's alarm
    // cache, which holds every index; a server whose cameras start beyond 127 has alarms too.
    if (count < 0 || count > static_cast<int>(zor::kMaxCamerasPerServer) || first < 0 ||
        first > kCameraIndices - count)
        count = 0;
    zor::TCamStatusData status;
    if (module_->GetCamsStatus(ticket.id, &status) <= 0) return;
    std::array<zor::TCamAlarmData, zor::kMaxCamerasPerServer> alarms{};
    std::array<bool, zor::kMaxCamerasPerServer> read{};
    for (int k = 0; k < count && !StopRequested(); ++k) {
        const auto at = static_cast<std::size_t>(k);
        read[at] = module_->GetAlarmInfo(first + k, &alarms[at]) > 0;
    }
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    ServerRecord* r = Find(ticket);
    if (r && r->infoLoaded) {
        r->status = status;
        for (std::size_t k = 0; k < read.size(); ++k)
            if (read[k]) r->alarms[k] = alarms[k];
    }
}

void ZORLinker::CheckConnection(const ServerTicket& ticket, int& failures) {
    zor::TSocketState s = zor::kSocketIdle;
    module_->State(&s, ticket.id);
    bool load = false;
    std::uint64_t begun = 0;
    bool repair = false;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        ServerRecord* r = Find(ticket);
        if (!r) return;
        if (s == zor::kSocketConnected) {
            failures = 0;
            // A server is shown connected only with its information in: the load takes the
            // state in with it, so that nobody sees it connected without its cameras.
            if (r->infoLoaded) {
                r->Checked(s);
            } else if (!r->loading) {
                load = true;
                begun = BeginLoad(*r);
            }
        } else {
            r->Checked(s);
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
}
