#pragma once
// Owns the live streams: one per camera and format, shared by every session that watches
// it, with the threads that start and stop their children, feed them pictures and serve
// what they make.
#include "clients/frames/FrameStorage.h"
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/streaming/FFStream.h"
#include "clients/streaming/IStreamRunner.h"
#include "clients/streaming/StreamFolders.h"
#include "common/ThreadPool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class ChildJob;
}

namespace ffmpeg {

constexpr std::chrono::milliseconds kChildWatchStep{250};

struct FFRunnerOptions {
    std::string ffmpegFolder;  // empty: the program folder followed by "ffmpeg"
    std::chrono::microseconds folderRemovalDelay = kFolderRemovalDelay;
    std::chrono::milliseconds fileRetryStep = kFileRetryStep;
    bool startPump = true;  // tests drive the pump's passes themselves
    // How often the streams' children and frame sockets are looked at for a death.
    std::chrono::milliseconds childWatchStep = kChildWatchStep;
};

class FFRunner : public IStreamRunner {
public:
    static constexpr int kFirstCamera = 1;
    static constexpr int kLastCamera = 2048;

    FFRunner(interfaces::InterfaceConnectedClientsPool* controller, interfaces::InterfaceZorHelper* helper,
             std::shared_ptr<zor_stuff::FrameStorage> liveFrames, FFRunnerOptions options = {});
    ~FFRunner() override;
    FFRunner(const FFRunner&) = delete;
    FFRunner& operator=(const FFRunner&) = delete;

    bool Request(int clientId, const std::string& sessionId, unsigned serverCamera, const std::string& what,
                 const HttpRequest& request) override;
    bool RemoveClientOfCamera(unsigned serverCamera, const std::string& sessionId) override;
    void RemoveClientEverywhere(const std::string& sessionId) override;
    void ConnectionClosed(int clientId) override;
    // The caller holds the stream-list lock.
    void RemoveClient(const std::shared_ptr<FFStream>& stream, const std::string& sessionId);

    std::vector<std::shared_ptr<FFStream>>& Streams() { return streams_; }
    std::vector<std::shared_ptr<FFStream>> CopyStreams();

    bool Stopping() const { return stop_.load(); }
    interfaces::InterfaceZorHelper* Helper() const { return helper_; }
    const std::shared_ptr<zor_stuff::FrameStorage>& LiveFrames() const { return liveFrames_; }
    const std::string& FfmpegFolder() const { return ffmpegFolder_; }
    // Every change to a stream runs here in posting order; tests hold it to order races.
    utils::ThreadPool& TaskPool() { return *taskPool_; }

private:
    void StartRelayed(const std::shared_ptr<FFStream>& stream);
    void StartHls(const std::shared_ptr<FFStream>& stream);
    void RemoveTask(const std::shared_ptr<FFStream>& stream, const std::string& sessionId);
    // A stream whose child died, or whose ffmpeg dropped its frames, is ended as its last
    // client's removal would end it, only at once: otherwise its viewers would wait on a
    // stream that never goes on, and new ones would join it. Task pool only.
    void ArmChildWatch();
    void WatchChildren();
    void EndStream(const std::shared_ptr<FFStream>& stream, const std::string& why);
    // Schedules the stream's folders for removal and takes it off the list; streamsMutex_ held.
    void Unlist(const std::shared_ptr<FFStream>& stream, std::vector<std::string> folders);

    interfaces::InterfaceConnectedClientsPool* controller_;
    interfaces::InterfaceZorHelper* helper_;
    FFRunnerOptions options_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::thread_group ioThreads_;
    std::unique_ptr<utils::ThreadPool> taskPool_;
    std::unique_ptr<boost::asio::steady_timer> watchTimer_;  // on the task pool
    std::unique_ptr<utils::ThreadPool> stopPool_;
    boost::thread pumpThread_;
    std::atomic<bool> stop_{false};
    std::mutex streamsMutex_;
    std::vector<std::shared_ptr<FFStream>> streams_;
    std::string ffmpegFolder_;
    std::unique_ptr<platform::ChildJob> job_;
    std::shared_ptr<zor_stuff::FrameStorage> liveFrames_;
};

// Whether `what` is a file of an HLS stream: letters, digits and underscores, a dot and a
// short extension of letters.
bool IsStreamFileName(const std::string& what);
// The format a request word asks for; kFormatNone for any other word.
int FormatOfWord(const std::string& what);
// The request word of a format; empty for kFormatNone.
const char* WordOfFormat(int format);

}  // namespace ffmpeg
