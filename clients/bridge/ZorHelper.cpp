/*
 * Creates the registry, frame stores and both protocol handlers, then runs the server-state and
 * frame-poll threads until destruction. Client requests, connection watching and frame polling
 * share one camera request list, kept sorted and guarded by requestLock. Server and camera
 * snapshots live under stateLock. requestLock is taken inside stateLock when a server connects. A
 * round of each thread can also be called directly when threads are off.
 */
#include "clients/bridge/ZorHelper.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "clients/bridge/SessionRights.h"
#include "clients/frames/ArchiveSessionProvider.h"
#include "clients/frames/FrameStorage.h"
#include "clients/session/SessionInfo.h"
#include "clients/streaming/FFRunner.h"
#include "common/Clock.h"
#include "common/EventLog.h"
#include "serverlink/registry/ZorLinker.h"

namespace zor_stuff {
namespace {

constexpr int kConnected = 3;
constexpr int kSecondStream = 0x10000;
constexpr int kOutputJpegOrRaw = 7;
// OLE dates count days, so two seconds is 2/86400 of a day, about 2.3e-5.
constexpr double kRequestLifetimeDays = 2.0 / 86400.0;
// A camera of a server that has just connected is asked until its first frame is stored, for
// at most this long: the video cameras' first pictures are decoded a few at a time, and a late
// server answers each round late.
constexpr double kFirstFrameLifetimeDays = 10.0 / 86400.0;
constexpr int kStatePauseMs = 500;

// Where camera `camera`'s request is, or would go, in the list kept in camera order.
std::vector<CameraRequest>::iterator RequestPlace(std::vector<CameraRequest>& requests, int camera) {
    // Needs the list sorted by camera. Inserting at the returned place keeps it sorted and holds
    // each camera at most once.
    return std::lower_bound(requests.begin(), requests.end(), camera,
                            [](const CameraRequest& r, int c) { return r.camera < c; });
}

std::shared_ptr<IZorServerManager> RegistryOf(ZorHelper::Options& options) {
    // Moves the manager out, leaving options.serverManager empty.
    if (options.serverManager) return std::move(options.serverManager);
    // The built-in client-function module.
    return std::make_shared<ZORLinker>(2);
}

std::unique_ptr<ffmpeg::IStreamRunner> RunnerOf(const ZorHelper::RunnerFactory& factory,
                                                interfaces::InterfaceConnectedClientsPool* sender,
                                                interfaces::InterfaceZorHelper* helper,
                                                std::shared_ptr<FrameStorage> liveFrames) {
    if (!factory) return std::make_unique<ffmpeg::FFRunner>(sender, helper, std::move(liveFrames));
    return factory(sender, helper, std::move(liveFrames));
}

}  // namespace

ZorHelper::ZorHelper(interfaces::InterfaceConnectedClientsPool* sender,
                     interfaces::InterfaceAccessControl* accessControl,
                     interfaces::InterfaceYetAnotherUsefulInterface* serversChanged)
    : ZorHelper(sender, accessControl, serversChanged, Options()) {}

// Members are initialised in declaration order, so the managers, stores and slots used by both
// handlers exist before the handlers are built.
ZorHelper::ZorHelper(interfaces::InterfaceConnectedClientsPool* sender,
                     interfaces::InterfaceAccessControl* accessControl,
                     interfaces::InterfaceYetAnotherUsefulInterface* serversChanged, Options options)
    : accessControl(accessControl),
      serversChanged(serversChanged),
      clock(options.clock ? options.clock : &timing::SystemClock()),
      serverManager(RegistryOf(options)),
      liveFrames(std::make_shared<FrameStorage>()),
      archiveFrameStore(std::make_shared<FrameStorage>()),
      archiveSlots(std::make_shared<ArchiveSessionProvider>()),
      binaryProxy(sender, accessControl, this, serverManager, liveFrames, archiveFrameStore, archiveSlots),
      webProxy(sender, this, liveFrames, RunnerOf(options.runnerFactory, sender, this, liveFrames), *clock) {
    if (!options.startThreads) return;
    // previousStates are all 0 already: the threads must find them set.
    serverStateThread = std::thread([this] { ServerStateThread(); });
    // If the second thread cannot start, the first is stopped and joined before rethrowing.
    try {
        framePollThread = std::thread([this] { FramePollThread(); });
    } catch (...) {
        // A joinable thread left to its destructor would end the process.
        stopFlag = true;
        stopSignal.notify_all();
        serverStateThread.join();
        throw;
    }
}

ZorHelper::~ZorHelper() {
    {
        // Setting stopFlag under stopMutex means a thread in Pause cannot check the flag and then
        // miss the notify.
        std::lock_guard<std::mutex> lock(stopMutex);
        stopFlag = true;
    }
    stopSignal.notify_all();
    if (framePollThread.joinable()) framePollThread.join();
    if (serverStateThread.joinable()) serverStateThread.join();
}

double ZorHelper::Now() const { return clock->UtcNow(); }

bool ZorHelper::Pause(int milliseconds) {
    std::unique_lock<std::mutex> lock(stopMutex);
    // wait_for returns the predicate's value, so this is true when the whole pause passed and
    // false as soon as a stop is seen.
    return !stopSignal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopFlag.load(); });
}

std::vector<CameraInfo> ZorHelper::GetCameraInfos() {
    std::lock_guard<std::mutex> lock(stateLock);
    return cameraInfos;
}

std::vector<ServerState> ZorHelper::GetServerStateList() {
    std::lock_guard<std::mutex> lock(stateLock);
    return serverStates;
}

void ZorHelper::ResetServerStates() {
    std::lock_guard<std::mutex> lock(stateLock);
    // With every entry at 0, any server in another state differs next round, so it is logged again
    // and its cameras get new first-frame requests.
    previousStates.fill(0);
}

std::vector<CameraRequest> ZorHelper::GetRequests() {
    std::lock_guard<std::mutex> lock(requestLock);
    return requests;
}

void ZorHelper::RequestCamera(int camera, bool flag) {
    const double now = Now();
    std::lock_guard<std::mutex> lock(requestLock);
    const auto at = RequestPlace(requests, camera);
    // A new camera is inserted in order. An existing one is renewed, keeps stream 0 once any
    // requester asked for it, and stops being a one-picture request, so it then lives by the
    // two-second lifetime.
    if (at == requests.end() || at->camera != camera) {
        requests.insert(at, CameraRequest{camera, now, flag});
        return;
    }
    at->lastRequest = now;
    at->flag = at->flag || flag;
    at->untilFrame = false;
}

void ZorHelper::RequestFirstFrame(int camera) {
    const double now = Now();
    std::lock_guard<std::mutex> lock(requestLock);
    const auto at = RequestPlace(requests, camera);
    // A client's request for it goes on as it was.
    if (at == requests.end() || at->camera != camera) requests.insert(at, CameraRequest{camera, now, false, true});
}

interfaces::InterfaceZorProxy* ZorHelper::SelectProxy(const std::uint8_t* data, unsigned length) {
    if (!data || length < 4) return nullptr;
    // Four bytes of "POST" or "GET " go to the web handler, any other input of four bytes or more
    // to the binary one. Null or shorter input gets no handler.
    if (std::memcmp(data, "POST", 4) == 0 || std::memcmp(data, "GET ", 4) == 0) return &webProxy;
    return &binaryProxy;
}

bool ZorHelper::FillSessionRights(std::string password, meta::SessionInfo* session) {
    if (!session) return false;
    std::vector<interfaces::CameraMappingEntry> pairs;
    accessControl->GetCameraMapping(pairs);
    // Committed only for a user that exists: a failed login on a logged-in record must
    // leave its tables, window and rights as they were.
    UserRights user;
    if (!accessControl->CheckUser(password, user.allCameras, user.cameras, user.archive, user.tele, user.state,
                                  user.other))
        return false;
    CommitSessionRights(ComputeSessionRights(user, pairs), *session);
    return true;
}

void ZorHelper::ServerStateRound() {
    // The registry is called with no lock of ours held.
    std::vector<ServerState> states;
    std::vector<CameraInfo> cameras;
    // A failed call leaves that snapshot as it was. A failed state call also skips change
    // detection for the round.
    const int stateResult = serverManager->GetServerStates(&states);
    const int cameraResult = serverManager->GetCameraInfos(&cameras);

    bool changed = false;
    // Read at most once a round, and only when a server has just connected.
    std::vector<interfaces::CameraMappingEntry> mapping;
    bool mappingRead = false;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        if (stateResult == registry_result::kOk) {
            serverStates = std::move(states);
            // Only the first 31 servers are compared with their previous state.
            const std::size_t watched = std::min<std::size_t>(serverStates.size(), kWatchedServers);
            for (std::size_t i = 0; i < watched; ++i) {
                const ServerState& server = serverStates[i];
                const int previous = previousStates[i];
                if (server.state == previous) continue;
                if (server.state == kConnected) {
                    if (!mappingRead) {
                        accessControl->GetCameraMapping(mapping);
                        mappingRead = true;
                    }
                    // For firstCamera 17 and cameraCount 4, cameras 17 to 20 are checked. An empty
                    // mapping lets every camera of the server through.
                    for (int c = server.firstCamera; c < server.firstCamera + server.cameraCount; ++c) {
                        const bool listed =
                            mapping.empty() ||
                            std::any_of(mapping.begin(), mapping.end(),
                                        [c](const interfaces::CameraMappingEntry& e) { return e.serverCamera == c; });
                        if (listed) RequestFirstFrame(c);
                    }
                    if (server.loginRefused)
                        PrintLog(3, "Сервер %s:%i подключен, но пароль не принят.", server.host.c_str(), server.port);
                    else
                        PrintLog(3, "Сервер %s:%i подключен. Камеры %i-%i.", server.host.c_str(), server.port,
                                 server.firstCamera, server.lastCamera);
                } else if (previous == kConnected) {
                    PrintLog(3, "Сервер %s:%i отключен.", server.host.c_str(), server.port);
                }
                // Every change is recorded, but only connects and disconnects from the connected
                // state are logged.
                previousStates[i] = server.state;
                changed = true;
            }
        }
        if (cameraResult == registry_result::kOk) cameraInfos = std::move(cameras);
    }
    // The main window is told after stateLock is released.
    if (changed) serversChanged->NotifyServersChanged();
}

ZorHelper::PollState ZorHelper::NewPollState() const {
    PollState state;
    // Starting at the current counter delays the first prune by a second.
    state.lastPrune = clock->Counter();
    return state;
}

int ZorHelper::FramePollRound(PollState& state) {
    const std::int64_t now = clock->Counter();
    state.ids.clear();
    {
        std::lock_guard<std::mutex> lock(requestLock);
        const std::int64_t frequency = clock->CounterFrequency();
        // Prunes at most once per counter second. A zero frequency means requests are never
        // pruned. One-picture requests last 10 s; others last 2 s after their last renewal.
        if (frequency > 0 && now - state.lastPrune > frequency) {
            state.lastPrune = now;
            if (!requests.empty()) {
                const double utc = Now();
                requests.erase(std::remove_if(requests.begin(), requests.end(),
                                              [utc](const CameraRequest& r) {
                                                  return utc - r.lastRequest > (r.untilFrame
                                                                                    ? kFirstFrameLifetimeDays
                                                                                    : kRequestLifetimeDays);
                                              }),
                               requests.end());
            }
        }
        // Without the stream-0 flag the id is offset to the second stream. For example, camera 5
        // becomes 65541.
        for (const CameraRequest& r : requests) state.ids.push_back(r.flag ? r.camera : r.camera + kSecondStream);
    }
    if (state.ids.empty()) {
        // With nothing to ask, the sleep grows by 1 ms a round up to 64 ms.
        state.step = std::min(state.step + 1, kMaxPollStep);
        return state.step;
    }
    unsigned count = 0;
    if (serverManager->GetFrames(&count, state.ids, &state.frames, kOutputJpegOrRaw) == registry_result::kOk) {
        // A count larger than the vector is cut to its size.
        const std::size_t got = std::min<std::size_t>(count, state.frames.size());
        for (std::size_t k = 0; k < got; ++k)
            liveFrames->Put(state.frames[k], FramePredicate{IsFrameOfCamera, state.frames[k].camera});
        EndFirstFrameRequests(state.frames, got);
    }
    // Any round with requests sleeps 1 ms, even when GetFrames failed.
    state.step = 1;
    return state.step;
}

void ZorHelper::EndFirstFrameRequests(const std::vector<TZorFrame>& frames, std::size_t count) {
    std::lock_guard<std::mutex> lock(requestLock);
    for (std::size_t k = 0; k < count; ++k) {
        const auto at = RequestPlace(requests, frames[k].camera);
        // Only one-picture entries end. An entry a client has renewed has untilFrame cleared and
        // stays.
        if (at != requests.end() && at->camera == frames[k].camera && at->untilFrame) requests.erase(at);
    }
}

void ZorHelper::ServerStateThread() {
    if (stopFlag) return;
    // The first round runs after 500 ms, then one runs about every second. Either pause ends the
    // thread on stop.
    while (Pause(kStatePauseMs)) {
        ServerStateRound();
        if (!Pause(kStatePauseMs)) return;
    }
}

void ZorHelper::FramePollThread() {
    if (stopFlag) return;
    PollState state = NewPollState();
    // Each round returns the length of the next pause.
    while (Pause(FramePollRound(state))) {
    }
}

}  // namespace zor_stuff
