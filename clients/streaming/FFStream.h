#pragma once
// One live stream: one camera in one format, with its children, its frame supplier and the
// web clients of the sessions that watch it. Changed only on the runner's task pool; the
// pump and the web API read it under its lock.
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/streaming/FFFrameSupplier.h"
#include "clients/streaming/FFProcess.h"
#include "clients/streaming/FFStreamWebClient.h"
#include "clients/streaming/ProcessSpec.h"
#include "clients/streaming/StreamKey.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HttpRequest;

namespace platform {
class ChildJob;
}
namespace utils {
class ThreadPool;
}

namespace ffmpeg {

class FFStream {
public:
    // Creates the work folder and an unconnected frame supplier.
    FFStream(const StreamKey& key, boost::asio::io_context* io, platform::ChildJob* job,
             interfaces::InterfaceConnectedClientsPool* controller, utils::ThreadPool* stopPool,
             std::chrono::milliseconds fileRetryStep = kFileRetryStep);
    FFStream(const FFStream&) = delete;
    FFStream& operator=(const FFStream&) = delete;

    const StreamKey& Key() const { return key_; }
    const std::string& WorkFolder() const { return workFolder_; }

    bool HasClient(const std::string& sessionId);
    // Task pool only.
    void AddProcess(const ProcessSpec& spec, const std::string& ffmpegFolder);
    // Task pool only. A session already on the stream keeps its web client; when that one
    // relays to another connection that is still open, the new connection gets 500, and
    // when that connection has closed, the new one takes its place.
    void AddWebClient(int connectionId, const std::string& sessionId, const HttpRequest& request);
    // Task pool only; a session without a web client here gets 404, any request to an
    // ended stream 500.
    bool RequestPlaylist(int connectionId, const std::string& sessionId);
    bool RequestFile(int connectionId, const std::string& sessionId, const std::string& name);
    // Drops the session's web clients; true when no client is left and no add is pending.
    // The caller holds the stream-list lock.
    bool RemoveClientsOf(const std::string& sessionId);
    std::vector<std::string> CollectWorkFolders();

    // Why the stream can serve no more (a child that could not be started or ended by
    // itself, the frames socket that the ffmpeg child dropped); empty while it can.
    std::string Failure();
    // Task pool only: every web client is ended
    // (FFStreamWebClient::End) and let go, the children are stopped at once, those that
    // have ended first so that they are reaped without waiting behind the others.
    void End();
    // Task pool only: the relays to that connection stop (FFStreamWebClient::MarkConnectionClosed).
    void ConnectionClosed(int connectionId);

    // The runner counts a posted add-client task under the stream-list lock, so that the
    // removal of the last client never takes a stream off the list that a client is about to
    // join; the task uncounts it.
    void CountPendingAdd() { ++pendingAdds_; }

    // Sends one picture to the current frame supplier under the stream lock.
    bool SendFrame(const std::uint8_t* data, std::uint32_t count);
    // Puts a new supplier in place of the old one, which is released.
    void ReplaceSupplier(std::unique_ptr<FFFrameSupplier> supplier, int inputPort);

    int InputPort();
    int FfserverPort();
    std::size_t ClientCount();
    std::vector<std::uint32_t> ProcessIds();

private:
    bool Serve(int connectionId, const std::string& sessionId, const std::string& name, bool playlist);

    StreamKey key_;
    boost::asio::io_context* io_;
    platform::ChildJob* job_;
    interfaces::InterfaceConnectedClientsPool* controller_;
    utils::ThreadPool* stopPool_;
    std::string workFolder_;
    std::chrono::milliseconds fileRetryStep_;
    std::mutex mutex_;
    int inputPort_ = 0;
    int ffserverPort_ = 0;
    std::vector<std::shared_ptr<FFStreamWebClient>> webClients_;
    std::vector<std::shared_ptr<FFProcess>> processes_;
    std::unique_ptr<FFFrameSupplier> supplier_;
    std::atomic<int> pendingAdds_{0};
    bool ended_ = false;
};

}  // namespace ffmpeg
