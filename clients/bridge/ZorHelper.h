#pragma once
// The one way the client services reach the video servers: it owns the registry, the live
// and archive frame stores, the archive slots and both protocol handlers, and runs two
// threads. The server-state thread watches the servers' connection states (log lines, the
// first frame of each newly reachable camera, the main window told); the frame-poll thread
// keeps the newest frame of every camera asked for in the last two seconds in the live store.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/bridge/CameraRequest.h"
#include "clients/interfaces/InterfaceAccessControl.h"
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceYetAnotherUsefulInterface.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/interfaces/InterfaceZorProxySelector.h"
#include "clients/packet/ProxyZorClient.h"
#include "clients/streaming/IStreamRunner.h"
#include "clients/web/ProxyWebClient.h"
#include "serverlink/registry/IZorServerManager.h"

namespace timing {
class Clock;
}

namespace zor_stuff {

class FrameStorage;
class ArchiveSessionProvider;

class ZorHelper : public interfaces::InterfaceZorHelper, public interfaces::InterfaceZorProxySelector {
public:
    static constexpr int kWatchedServers = 31;
    static constexpr int kMaxPollStep = 64;

    // Makes the live-stream runner the web handler owns, from the same three things the web
    // handler gets.
    using RunnerFactory = std::function<std::unique_ptr<ffmpeg::IStreamRunner>(
        interfaces::InterfaceConnectedClientsPool*, interfaces::InterfaceZorHelper*, std::shared_ptr<FrameStorage>)>;

    // Seams for tests; the defaults are the running program's.
    struct Options {
        std::shared_ptr<IZorServerManager> serverManager;  // none: a new registry
        RunnerFactory runnerFactory;                       // none: the real stream runner
        const timing::Clock* clock = nullptr;              // none: the system clock
        bool startThreads = true;                          // false: tests call the rounds
    };

    // What the frame-poll thread keeps from round to round.
    struct PollState {
        std::int64_t lastPrune = 0;
        int step = 1;
        std::vector<int> ids;
        std::vector<TZorFrame> frames;
    };

    ZorHelper(interfaces::InterfaceConnectedClientsPool* sender, interfaces::InterfaceAccessControl* accessControl,
              interfaces::InterfaceYetAnotherUsefulInterface* serversChanged);
    ZorHelper(interfaces::InterfaceConnectedClientsPool* sender, interfaces::InterfaceAccessControl* accessControl,
              interfaces::InterfaceYetAnotherUsefulInterface* serversChanged, Options options);
    ~ZorHelper();
    ZorHelper(const ZorHelper&) = delete;
    ZorHelper& operator=(const ZorHelper&) = delete;

    std::vector<CameraInfo> GetCameraInfos() override;
    void RequestCamera(int camera, bool flag) override;
    bool FillSessionRights(std::string password, meta::SessionInfo* session) override;
    int GetPacketHeaderSize() override { return 80; }
    interfaces::InterfaceZorProxy* SelectProxy(const std::uint8_t* data, unsigned length) override;

    std::vector<ServerState> GetServerStateList();
    // The next round reports every connected server again.
    void ResetServerStates();
    std::shared_ptr<IZorServerManager> GetServerManager() { return serverManager; }
    std::shared_ptr<FrameStorage> GetLiveFrames() { return liveFrames; }
    std::shared_ptr<ArchiveSessionProvider> GetArchiveSlots() { return archiveSlots; }
    ProxyZorClient& GetPacketProxy() { return binaryProxy; }

    // One round of each thread, without its sleeps. The frame poll returns the next sleep
    // step in milliseconds.
    void ServerStateRound();
    int FramePollRound(PollState& state);
    PollState NewPollState() const;
    std::vector<CameraRequest> GetRequests();

private:
    // A camera of a server that has just connected: one picture of it is asked for.
    void RequestFirstFrame(int camera);
    // Requests for one picture end once one of their camera is stored.
    void EndFirstFrameRequests(const std::vector<TZorFrame>& frames, std::size_t count);
    void ServerStateThread();
    void FramePollThread();
    // False when the stop came first.
    bool Pause(int milliseconds);
    double Now() const;

    interfaces::InterfaceAccessControl* accessControl;
    interfaces::InterfaceYetAnotherUsefulInterface* serversChanged;
    const timing::Clock* clock;
    std::shared_ptr<IZorServerManager> serverManager;
    std::shared_ptr<FrameStorage> liveFrames;
    std::shared_ptr<FrameStorage> archiveFrameStore;
    std::shared_ptr<ArchiveSessionProvider> archiveSlots;
    // The stream runner's frame pump calls RequestCamera until the web handler is destroyed,
    // so the request list is declared before the handlers and outlives them.
    std::mutex requestLock;
    std::vector<CameraRequest> requests;
    ProxyZorClient binaryProxy;
    ProxyWebClient webProxy;
    std::mutex stateLock;
    std::vector<ServerState> serverStates;
    std::vector<CameraInfo> cameraInfos;
    std::array<int, kWatchedServers> previousStates{};
    std::atomic<bool> stopFlag{false};
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    std::thread serverStateThread;
    std::thread framePollThread;
};

}  // namespace zor_stuff
