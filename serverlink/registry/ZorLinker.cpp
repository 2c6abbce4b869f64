// The registry's construction, server list, connecting, information load and camera
// questions.
#include "serverlink/registry/ZorLinker.h"

#include "common/ProcessHelpers.h"
#include "common/TextHelpers.h"
#include "platform/Ipv4Text.h"
#include "platform/ProcessFolder.h"
#include "platform/Text.h"
#include "serverlink/decode/MPEG4FrameStorage.h"
#include "serverlink/registry/ServerDataCheck.h"
#include "serverlink/client/ZorDllCustomLibModule.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

constexpr int kPollBudget = 15;
constexpr unsigned short kProtocolWord = 715;
constexpr int kNameCapacity = 128;
// The request tables hold one slot per server id, indexed by id - 1.
constexpr int kLargestServerId = 63;

void SleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The camera numbers that a search of the servers can be asked for: 1..2049, index 2048
// being one that no server holds. A number outside them is answered without the lock.
bool IsSearchableCamera(int camera) { return camera >= 1 && camera <= ZORLinker::kCameraIndices + 1; }

}  // namespace

bool ZORLinker::ServerRecord::Covers(int index) const {
    return infoLoaded && info.cameraCount > 0 && info.firstCamera <= index &&
           index <= info.lastCamera;
}

bool ZORLinker::ServerRecord::Serves(int index) const {
    return id > 0 && state == zor::kSocketConnected && Covers(index);
}

bool ZORLinker::ServerRecord::Present(int index) const {
    return info.cameraFlags[static_cast<std::size_t>(index - info.firstCamera)] != 0;
}

void ZORLinker::ServerRecord::Checked(int socketState) {
    state = socketState;
    if (socketState != zor::kSocketConnected) ++lapses;
}

// The built-in module is the only one there is: the system passes 2 and no other type.
ZORLinker::ZORLinker(int /*moduleType*/) { Start(std::make_unique<ZorDllCustomLibModule>()); }

ZORLinker::ZORLinker(std::unique_ptr<ZorDllModule> module, Options options)
    : options_(std::move(options)) {
    Start(std::move(module));
}

void ZORLinker::Start(std::unique_ptr<ZorDllModule> module) {
    videoSeen_.assign(kCameraIndices, 0);
    requests_.resize(LiveExchanges::kSlots * zor::kMaxCamerasPerServer);
    archiveBuffer_.resize(8'000'000);
    if (!options_.clock) options_.clock = &timing::SystemClock();
    if (options_.decoderFolder.empty())
        options_.decoderFolder = GetProcessDirectoryA(platform::CurrentProcessId());
    frameStorage_ = std::make_unique<processing::MPEG4FrameStorage>(
        processing::MerovaxBinding::Load(options_.decoderFolder), *options_.clock);
    module_ = std::move(module);
    if (module_) {
        module_->Load();
        loaded_ = module_->IsLoaded();
        if (loaded_) {
            extended_ = module_->HasExtendedClient();
            live_ = std::make_unique<LiveExchanges>(*module_, extended_);
        }
    }
    if (options_.startWorker) worker_ = std::thread([this] { WorkerMain(); });
}

ZORLinker::~ZORLinker() {
    play_.Release();
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = true;
    }
    stopChanged_.notify_all();
    ++generation_;
    // The worker may be waiting on a server that does not answer: closing the connections
    // ends that wait now, so the worker sees the stop at once instead of after its time-out.
    if (loaded_) {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        if (!servers_.empty()) module_->CloseAll();
    }
    if (worker_.joinable()) {
        {
            std::unique_lock<std::mutex> lock(stopMutex_);
            stopChanged_.wait_for(lock, std::chrono::seconds(10), [this] { return workerEnded_; });
        }
        // An information load can wait on socket time-outs for longer than that; nothing
        // below may be freed while the worker can still use it.
        worker_.join();
    }
    // Rounds driven through WorkerWakeUp, with no worker thread to end them.
    StopRounds();
    running_ = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        if (loaded_ && !servers_.empty()) module_->CloseAll();
        servers_.clear();
        serverCount_ = 0;
    }
    // The connections are closed: a live exchange still out ends now.
    live_.reset();
    frameStorage_.reset();
    module_.reset();
}

double ZORLinker::Now() const { return options_.clock->UtcNow(); }

ZORLinker::ServerLock ZORLinker::TryServerLock(int tries) {
    ServerLock lock(serverLock_, std::defer_lock);
    for (int i = 0; i < tries; ++i) {
        if (lock.try_lock()) break;
        SleepMilliseconds(1);
    }
    return lock;
}

bool ZORLinker::TryLock(std::unique_lock<std::mutex>& lock, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (lock.try_lock()) return true;
        SleepMilliseconds(1);
    }
    return false;
}

bool ZORLinker::IsLoaded() { return loaded_; }

int ZORLinker::AddServer(const std::string& host, int traffic, int port, int streamWord,
                         const std::string& password, int* count, bool allowDuplicate) {
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    if (!allowDuplicate) {
        const std::string wanted = platform::AsciiLower(host);
        for (const auto& r : servers_)
            if (r.port == port && platform::AsciiLower(r.host) == wanted) return registry_result::kDuplicateServer;
    }
    if (static_cast<int>(servers_.size()) >= kMaxServers) return registry_result::kFailed;
    ServerRecord record;
    record.password = password;
    record.host = host;
    record.traffic = traffic <= 0 ? 0x80000 : traffic;
    record.port = port <= 0 ? 5001 : port;
    record.streamWord = streamWord;
    servers_.push_back(std::move(record));
    serverCount_ = static_cast<int>(servers_.size());
    if (count) *count = serverCount_;
    return registry_result::kOk;
}

int ZORLinker::RemoveAllServers() {
    running_ = 0;
    ++generation_;
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    if (loaded_ && !servers_.empty()) module_->CloseAll();
    servers_.clear();
    serverCount_ = 0;
    return registry_result::kOk;
}

int ZORLinker::DisconnectAll() {
    running_ = 0;
    ++generation_;
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    // Closing cancels every exchange still waiting on a server, whoever made it.
    if (loaded_ && !servers_.empty()) module_->CloseAll();
    for (auto& r : servers_) {
        r.id = 0;
        r.infoLoaded = false;
        r.state = zor::kSocketIdle;
    }
    std::fill(videoSeen_.begin(), videoSeen_.end(), 0);
    return registry_result::kOk;
}

void ZORLinker::DoOpen(ServerRecord& record) {
    if (!loaded_) return;
    const bool numeric = platform::IsIpv4AddressText(record.host);
    std::string host = numeric ? std::string() : record.host;
    std::string address = numeric ? record.host : std::string();
    const int id = extended_
        ? module_->OpenServerEx(host.data(), address.data(), record.port, record.traffic,
                                record.streamWord, kProtocolWord)
        : module_->OpenServer(host.data(), address.data(), record.port, record.traffic,
                              record.streamWord);
    if (id >= 1 && id <= kLargestServerId) {
        record.accessCode = NormalizePassword(record.password);
        record.id = id;
        record.serial = ++nextSerial_;
        record.loading = false;
    }
}

ZORLinker::ServerTicket ZORLinker::TicketOf(std::size_t position) const {
    const ServerRecord& r = servers_[position];
    return {position, r.serial, r.id, r.accessCode};
}

ZORLinker::ServerRecord* ZORLinker::Find(const ServerTicket& ticket) {
    if (ticket.position >= servers_.size()) return nullptr;
    ServerRecord& r = servers_[ticket.position];
    return r.id == ticket.id && r.serial == ticket.serial ? &r : nullptr;
}

// The opens and the state polls are quick and run as ever; each information load runs on
// a thread of its own, so that a server that is slow to answer delays neither the others'
// loads nor anyone's queries, and ConnectAll takes as long as the slowest load, not their sum.
// The archive opening after the loads asks every connected server, so one opening once they
// are all in serves them all.
int ZORLinker::ConnectAll() {
    std::lock_guard<std::mutex> connecting(connectLock_);
    const std::uint64_t generation = generation_;
    std::vector<ServerTicket> opened;
    {
        std::lock_guard<std::recursive_mutex> lock(serverLock_);
        for (auto& r : servers_)
            if (r.id < 1 && r.state == zor::kSocketIdle) r.state = zor::kSocketConnecting;
        for (auto& r : servers_)
            if (r.id < 1) DoOpen(r);
        for (std::size_t i = 0; i < servers_.size(); ++i)
            if (servers_[i].id > 0) opened.push_back(TicketOf(i));
    }
    const auto current = [&] { return generation_ == generation; };
    std::vector<std::thread> loads;
    bool anyLoad = false;
    int polls = 0;
    for (const ServerTicket& ticket : opened) {
        if (!loaded_) break;
        for (;;) {
            if (!current()) break;
            SleepMilliseconds(10);
            zor::TSocketState s = zor::kSocketIdle;
            module_->State(&s, ticket.id);
            bool load = false;
            std::uint64_t begun = 0;
            {
                std::lock_guard<std::recursive_mutex> lock(serverLock_);
                ServerRecord* r = Find(ticket);
                if (r && s != zor::kSocketConnected) r->Checked(s);
                // A load the worker has under way counts as this one.
                if (r && s == zor::kSocketConnected && !r->loading) {
                    load = true;
                    begun = BeginLoad(*r);
                }
            }
            ++polls;
            if (s == zor::kSocketIdle || s == zor::kSocketConnecting) {
                if (polls < kPollBudget) continue;
            } else if (load) {
                anyLoad = true;
                try {
                    loads.emplace_back([this, ticket, begun] { LoadInformation(ticket, begun); });
                } catch (const std::system_error&) {
                    LoadInformation(ticket, begun);
                }
            }
            break;
        }
    }
    for (auto& t : loads) t.join();
    if (anyLoad && current()) OpenArchive();
    if (current()) running_ = 1;
    return registry_result::kOk;
}

std::uint64_t ZORLinker::BeginLoad(ServerRecord& record) {
    record.loading = true;
    return record.lapses;
}

ZORLinker::Information ZORLinker::LoadMarked(const ServerTicket& ticket) {
    // The archive requests to every server do not wait for a connection busy with its load;
    // the mark goes with the load however it ends, or the server would be passed over until
    // its next connection.
    struct Mark {
        Mark(ZorDllModule& module, int id) : module(module), id(id) { module.SetServerLoading(id, true); }
        ~Mark() { module.SetServerLoading(id, false); }
        ZorDllModule& module;
        int id;
    } mark(*module_, ticket.id);
    return FetchInformation(ticket);
}

void ZORLinker::LoadInformation(const ServerTicket& ticket, std::uint64_t begun) {
    Information got = LoadMarked(ticket);
    std::lock_guard<std::recursive_mutex> lock(serverLock_);
    ServerRecord* r = Find(ticket);
    if (!r) return;
    r->loading = false;
    // A check that found the connection lost meanwhile has the last word: the server
    // stays without cameras, in the state it was found in, until it is loaded again.
    if (!got.fetched || r->lapses != begun) return;
    r->info = got.info;
    r->infoLoaded = true;
    r->loginRefused = got.refused;
    r->cameraNames = std::move(got.names);
    std::fill_n(videoSeen_.begin() + r->info.firstCamera, r->info.cameraCount, 0);
    r->state = zor::kSocketConnected;
}

void ZORLinker::OpenArchive() {
    module_->Arch_Open(0);
    double begin = 0;
    double end = 0;
    module_->Arch_GetInfo(0, &begin, &end);
}

void ZORLinker::OpenArchive(int serverId) {
    module_->Arch_OpenAt(serverId, 0);
    double begin = 0;
    double end = 0;
    module_->Arch_GetInfoAt(serverId, 0, &begin, &end);
}

ZORLinker::Information ZORLinker::FetchInformation(const ServerTicket& ticket) {
    Information got;
    if (!loaded_) return got;
    zor::TServerData info;
    // The load goes on whatever the login's answer; a refusal (the server's result 0, where
    // a failed exchange gives a negative one and a missing or failed entry 0 too) is only kept
    // to be shown.
    got.refused = module_->Data(&info, ticket.accessCode.data(), ticket.id) == 0 && !module_->LastCallEndedByGuard();
    // The range indexes the per-camera tables; a server that reports one that does not fit
    // them is taken as having no cameras.
    got.info = IsUsableServerData(info) ? info : zor::TServerData{};
    got.fetched = true;
    const int first = got.info.firstCamera;
    const int count = got.info.cameraCount;
    for (int k = 0; k < count; ++k) {
        char name[kNameCapacity] = {};
        int length = kNameCapacity;
        const int result = module_->ReadCamName(ticket.id, first + k, name, &length);
        if (result < 1 || length < 1) {
            got.names.emplace_back(" ");
        } else {
            const std::size_t limit = static_cast<std::size_t>(std::min(length, kNameCapacity));
            got.names.emplace_back(name, strnlen(name, limit));
        }
    }
    return got;
}

int ZORLinker::GetServerCount() { return serverCount_; }

int ZORLinker::GetServerStates(std::vector<ServerState>* out) {
    out->clear();
    return UnderServerLock([&] {
        for (const auto& r : servers_) {
            ServerState s;
            s.serverId = r.id;
            s.host = r.host;
            s.password = r.password;
            s.port = r.port;
            s.state = r.state;
            if (r.infoLoaded && r.state == zor::kSocketConnected && r.info.cameraCount > 0) {
                s.firstCamera = r.info.firstCamera + 1;
                s.lastCamera = r.info.lastCamera + 1;
                s.cameraCount = r.info.cameraCount;
            }
            s.loginRefused = r.infoLoaded && r.state == zor::kSocketConnected && r.loginRefused;
            out->push_back(std::move(s));
        }
        return registry_result::kOk;
    });
}

int ZORLinker::GetCameraRanges(std::vector<CameraRange>* out) {
    out->clear();
    return UnderServerLock([&] {
        for (const auto& r : servers_)
            if (r.infoLoaded)
                out->push_back({r.id, r.info.firstCamera + 1, r.info.lastCamera + 1, r.info.cameraCount});
        return registry_result::kOk;
    });
}

const ZORLinker::ServerRecord* ZORLinker::FindCovering(int index) const {
    for (const auto& r : servers_)
        if (r.Covers(index)) return &r;
    return nullptr;
}

const ZORLinker::ServerRecord* ZORLinker::FindServing(int index) const {
    for (const auto& r : servers_)
        if (r.Serves(index)) return &r;
    return nullptr;
}

int ZORLinker::IsCameraOnline(int camera, bool* online) {
    *online = false;
    return UnderServerLock([&] {
        if (IsSearchableCamera(camera)) {
            const ServerRecord* r = FindCovering(camera - 1);
            if (r && r->id > 0) *online = true;
        }
        return registry_result::kOk;
    });
}

CameraInfo ZORLinker::MakeCameraInfo(const ServerRecord& record, int k) const {
    const auto& alarm = record.alarms[static_cast<std::size_t>(k)];
    CameraInfo info;
    info.camera = record.info.firstCamera + k + 1;
    info.serverId = record.id;
    info.present = record.info.cameraFlags[static_cast<std::size_t>(k)] != 0;
    info.status = record.status.entries[static_cast<std::size_t>(k)];
    info.alarmByte = alarm.alarmState;
    info.alarmShort1 = alarm.valueA;
    info.alarmShort2 = alarm.valueB;
    info.alarmInt = alarm.valueD;
    info.alarmValue1 = alarm.valueC;
    info.alarmValue2 = alarm.valueE;
    info.alarmFlag = alarm.flagF != 0;
    info.alarmClear = alarm.flagG == 0;
    return info;
}

int ZORLinker::GetCameraInfo(int camera, CameraInfo* out) {
    return UnderServerLock([&] {
        const ServerRecord* r = FindCovering(camera - 1);
        if (!r) return registry_result::kCameraNotFound;
        *out = MakeCameraInfo(*r, camera - 1 - r->info.firstCamera);
        return registry_result::kOk;
    });
}

int ZORLinker::GetCameraInfos(std::vector<CameraInfo>* out) {
    out->clear();
    return UnderServerLock([&] {
        for (const auto& r : servers_)
            if (r.infoLoaded)
                for (int k = 0; k < r.info.cameraCount; ++k) out->push_back(MakeCameraInfo(r, k));
        return registry_result::kOk;
    });
}

int ZORLinker::GetCameraName(int camera, std::string* name) {
    name->clear();
    if (camera < 1 || camera > kCameraIndices) return registry_result::kOutOfRange;
    return UnderServerLock([&] {
        const int index = camera - 1;
        for (const auto& r : servers_) {
            if (!r.Covers(index)) continue;
            const auto k = static_cast<std::size_t>(index - r.info.firstCamera);
            if (k >= r.cameraNames.size()) continue;
            *name = r.cameraNames[k];
            return registry_result::kOk;
        }
        return registry_result::kFailed;
    });
}

int ZORLinker::GetCameraNames(std::vector<std::pair<int, std::string>>* out) {
    out->clear();
    return UnderServerLock([&] {
        for (const auto& r : servers_) {
            const int count = r.info.cameraCount;
            if (!r.infoLoaded || count <= 0 || static_cast<std::size_t>(count) != r.cameraNames.size())
                continue;
            for (int k = 0; k < count; ++k)
                out->emplace_back(r.info.firstCamera + k + 1, r.cameraNames[static_cast<std::size_t>(k)]);
        }
        return registry_result::kOk;
    });
}

int ZORLinker::GetServerOfCamera(int camera, std::string* host, std::string* password,
                                 int* port, int* traffic) {
    if (!IsSearchableCamera(camera)) return registry_result::kFailed;
    return UnderServerLock([&] {
        const ServerRecord* r = FindCovering(camera - 1);
        if (!r) return registry_result::kFailed;
        *host = r->host;
        *password = r->password;
        *port = r->port;
        *traffic = r->traffic;
        return registry_result::kOk;
    });
}

int ZORLinker::GetServerIdOfCamera(int camera, int* serverId) {
    if (!IsSearchableCamera(camera)) return registry_result::kFailed;
    return UnderServerLock([&] {
        const ServerRecord* r = FindCovering(camera - 1);
        if (!r || r->id <= 0) return registry_result::kFailed;
        *serverId = r->id;
        return registry_result::kOk;
    });
}
