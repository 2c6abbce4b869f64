#pragma once
// The HTTP+JSON API on the client ports: web sessions opened with a user password, camera
// lists, thumbnails, and the live routes handed to the stream runner.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/frames/FrameStorage.h"
#include "clients/http/HttpRequest.h"
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/interfaces/InterfaceZorProxy.h"
#include "clients/session/SessionInfo.h"
#include "clients/streaming/IStreamRunner.h"
#include "clients/web/WebRouter.h"
#include "common/Clock.h"
#include "platform/RandomBytes.h"

namespace zor_stuff {

class ProxyWebClient : public interfaces::InterfaceZorProxy, private WebRouteHandlers {
public:
    // 64 random bits for a session id.
    using RandomSource = std::function<std::uint64_t()>;

    // Seconds a session may stay idle before the cleanup ends it.
    static constexpr double kSessionIdleSeconds = 30.0;

    ProxyWebClient(interfaces::InterfaceConnectedClientsPool* clientsPool, interfaces::InterfaceZorHelper* zorHelper,
                   std::shared_ptr<FrameStorage> liveFrames, std::unique_ptr<ffmpeg::IStreamRunner> runner,
                   const timing::Clock& clock = timing::SystemClock(), RandomSource random = platform::RandomUint64);
    ~ProxyWebClient();
    ProxyWebClient(const ProxyWebClient&) = delete;
    ProxyWebClient& operator=(const ProxyWebClient&) = delete;

    std::size_t GetHeaderSize() override { return 0; }
    std::size_t OnData(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session, const std::uint8_t* data,
                       std::size_t length) override;
    // A session outlives the connection that opened it; the runner is told, so that a live
    // viewer of the session can come back on another connection.
    void OnDisconnect(unsigned clientId, std::shared_ptr<meta::SessionInfo>&) override;

    void SendError(unsigned clientId);
    void SendText(unsigned clientId, const std::string& text);

    // Enters the record only when the id is not taken yet, so that no login can take over
    // another's session; false when it is taken.
    bool AddSession(const std::string& sessionId, std::shared_ptr<meta::SessionInfo> record);
    // The record, its lastAccess renewed; null when the id is unknown.
    std::shared_ptr<meta::SessionInfo> FindSession(const std::string& sessionId);
    // Removes the sessions idle for more than kSessionIdleSeconds; their ids, in id order.
    std::vector<std::string> ExpireSessions();
    // One round of the cleanup thread: expiry, then the expired sessions leave every stream.
    void RunCleanupRound();
    void SessionCleanupLoop();
    void RequestRouter(HttpRequest& request);
    // A JPEG of at most 128 x 128 of the client camera's latest frame; empty when the camera
    // is not viewable for the record or has no frame.
    std::vector<std::uint8_t> GetCameraThumbnailJPG(const meta::SessionInfo& record, unsigned camera);

private:
    void Login(const WebCall& call) override;
    void SessionInfoReply(const WebCall& call) override;
    void CameraList(const WebCall& call) override;
    void Thumbnails(const WebCall& call) override;
    void ThumbnailAddressReply(const WebCall& call) override;
    void Thumbnail(const WebCall& call) override;
    void Live(const WebCall& call) override;
    void StopLive(const WebCall& call) override;
    std::string NewSessionId();
    std::string ThumbnailAddress(const std::string& sessionId, const std::string& camera);

    interfaces::InterfaceConnectedClientsPool* clientsPool_;
    interfaces::InterfaceZorHelper* zorHelper_;
    std::shared_ptr<FrameStorage> liveFrames_;
    std::unique_ptr<ffmpeg::IStreamRunner> runner_;
    const timing::Clock* clock_;
    RandomSource random_;
    const std::int64_t frequency_;

    std::mutex sessionLock_;
    std::map<std::string, std::shared_ptr<meta::SessionInfo>> sessions_;

    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    std::atomic<bool> stopping_{false};
    std::thread cleanupThread_;
};

}  // namespace zor_stuff
