/*
 * Keeps the list of live streams, one per camera and format, and drives their children. Request
 * runs on the caller's thread under streamsMutex_ and only posts work. Starting children, adding
 * and removing clients, and the periodic failure watch all run on the one-thread task pool, so
 * they run in the order they were posted. Stops go to a separate stop pool, and a kill-on-close
 * job catches any child still running when the runner is destroyed. io_ runs the socket work on
 * its own thread, and an optional pump thread feeds the frames.
 */
#include "clients/streaming/FFRunner.h"

#include "clients/http/HttpRequest.h"
#include "clients/streaming/FramePump.h"
#include "common/EventLog.h"
#include "common/ProcessHelpers.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessFolder.h"

#include <algorithm>
#include "common/Regex.h"

namespace ffmpeg {

bool IsStreamFileName(const std::string& what) {
    // Example: "seg_12.ts" matches, while "../x.ts" and "a.b.ts" do not, so only a plain name with
    // one short extension reaches RequestFile.
    static const std::regex pattern("^[a-zA-Z0-9_]{1,32}\\.[A-Za-z]{1,6}$");
    return !what.empty() && std::regex_match(what, pattern);
}

const char* WordOfFormat(int format) {
    switch (format) {
        // The feed words match FeedFormatWord; HLS has its own word, used in requests and log
        // lines.
        case kFormatWebm: return "webm";
        case kFormatOgg: return "ogg";
        case kFormatFlv: return "flv";
        case kFormatHls: return "m3u8mpeg4";
        default: return "";
    }
}

int FormatOfWord(const std::string& what) {
    if (what == "webm") return kFormatWebm;
    if (what == "ogg") return kFormatOgg;
    if (what == "flv") return kFormatFlv;
    if (what == "m3u8mpeg4") return kFormatHls;
    return kFormatNone;
}

FFRunner::FFRunner(interfaces::InterfaceConnectedClientsPool* controller, interfaces::InterfaceZorHelper* helper,
                   std::shared_ptr<zor_stuff::FrameStorage> liveFrames, FFRunnerOptions options)
    : controller_(controller),
      helper_(helper),
      options_(std::move(options)),
      work_(boost::asio::make_work_guard(io_)),
      job_(CreateKillOnCloseJob()),
      liveFrames_(std::move(liveFrames)) {
    // Each pool has one thread, so the task pool keeps stream tasks in order and a slow stop never
    // holds up the watch or new requests.
    taskPool_ = std::make_unique<utils::ThreadPool>(1);
    stopPool_ = std::make_unique<utils::ThreadPool>(1);
    watchTimer_ = std::make_unique<boost::asio::steady_timer>(taskPool_->Context());
    RemoveTempRoot();
    ffmpegFolder_ = options_.ffmpegFolder.empty()
                        ? GetProcessDirectoryA(platform::CurrentProcessId()) + "ffmpeg"
                        : options_.ffmpegFolder;
    // If a thread cannot be made, the io thread already running is stopped and joined before the
    // exception leaves, because a half-built object gets no destructor.
    try {
        ioThreads_.create_thread([this] { io_.run(); });
        if (options_.startPump) pumpThread_ = boost::thread([this] { FramePump(*this); });
    } catch (...) {
        work_.reset();
        io_.stop();
        ioThreads_.join_all();
        throw;
    }
    taskPool_->Post([this] { ArmChildWatch(); });
}

FFRunner::~FFRunner() {
    // Order matters here. The task pool stops first, so no task posts more work. The pump then
    // sees stop_ and ends, then io stops. The streams are cleared while the stop pool still
    // exists, so the stops of destroyed children can still be posted. The job closes last.
    taskPool_->Stop();
    watchTimer_.reset();
    taskPool_.reset();
    stop_.exchange(true);
    if (pumpThread_.joinable()) pumpThread_.join();
    work_.reset();
    io_.stop();
    ioThreads_.join_all();
    {
        std::lock_guard<std::mutex> lock(streamsMutex_);
        streams_.clear();
    }
    stopPool_->Stop();
    stopPool_.reset();
    if (job_) job_->Close();
    RemoveTempRoot();
}

bool FFRunner::Request(int clientId, const std::string& sessionId, unsigned serverCamera, const std::string& what,
                       const HttpRequest& request) {
    // Camera numbers outside the server range start nothing.
    if (serverCamera < kFirstCamera || serverCamera > kLastCamera) return false;
    int format = FormatOfWord(what);
    // A plain file name rather than a format word asks for a file of an existing HLS stream.
    const bool fileRequest = format == kFormatNone && IsStreamFileName(what);
    if (fileRequest) format = kFormatHls;
    // A word that names nothing would make a stream that never answers.
    if (format == kFormatNone) return false;
    const StreamKey key{static_cast<int>(serverCamera), 0, 0, 0, format};

    std::lock_guard<std::mutex> lock(streamsMutex_);
    // Every stream made here has 0 in the three middle key fields, so streams differ only in
    // camera and format.
    auto found = std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->Key() == key; });
    if (fileRequest) {
        // A file is served only from a stream that is already listed; a file request never starts
        // one.
        if (found == streams_.end()) return false;
        std::shared_ptr<FFStream> stream = *found;
        taskPool_->Post([stream, clientId, sessionId, what] { stream->RequestFile(clientId, sessionId, what); });
        return true;
    }
    std::shared_ptr<FFStream> stream;
    if (found == streams_.end()) {
        stream = std::make_shared<FFStream>(key, &io_, job_.get(), controller_, stopPool_.get(),
                                            options_.fileRetryStep);
        streams_.push_back(stream);
        if (format == kFormatHls)
            taskPool_->Post([this, stream] { StartHls(stream); });
        else
            taskPool_->Post([this, stream] { StartRelayed(stream); });
    } else {
        stream = *found;
    }
    // Counted under the lock, before the add task is posted, so the stream already knows of this
    // client while the add is queued.
    stream->CountPendingAdd();
    taskPool_->Post([stream, clientId, sessionId, request] { stream->AddWebClient(clientId, sessionId, request); });
    if (format == kFormatHls)
        taskPool_->Post([stream, clientId, sessionId] { stream->RequestPlaylist(clientId, sessionId); });
    return true;
}

void FFRunner::StartRelayed(const std::shared_ptr<FFStream>& stream) {
    // The ffserver gets its port in both fields. The ffmpeg then listens on a second free port for
    // frames and pushes to the ffserver's port.
    const int ffserverPort = FindFreePort();
    stream->AddProcess({kProcessFfserver, ffserverPort, ffserverPort}, ffmpegFolder_);
    const int inputPort = FindFreePort();
    stream->AddProcess({kProcessFfmpeg, inputPort, ffserverPort}, ffmpegFolder_);
}

void FFRunner::StartHls(const std::shared_ptr<FFStream>& stream) {
    const int inputPort = FindFreePort();
    stream->AddProcess({kProcessFfmpeg, inputPort, 0}, ffmpegFolder_);
}

void FFRunner::RemoveClient(const std::shared_ptr<FFStream>& stream, const std::string& sessionId) {
    taskPool_->Post([this, stream, sessionId] { RemoveTask(stream, sessionId); });
}

void FFRunner::RemoveTask(const std::shared_ptr<FFStream>& stream, const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    // The stream is unlisted, and its folders scheduled for removal, only when RemoveClientsOf
    // returns true.
    if (!stream->RemoveClientsOf(sessionId)) return;
    Unlist(stream, stream->CollectWorkFolders());
}

void FFRunner::Unlist(const std::shared_ptr<FFStream>& stream, std::vector<std::string> folders) {
    // The work folders are removed by a task that runs after folderRemovalDelay, not at once.
    if (!folders.empty()) ScheduleFolderRemoval(*taskPool_, std::move(folders), options_.folderRemovalDelay);
    streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

// Stops at the first stream of that camera that holds the session; the removal itself runs later
// on the task pool.
bool FFRunner::RemoveClientOfCamera(unsigned serverCamera, const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    for (const auto& stream : streams_) {
        if (stream->Key().camera == static_cast<int>(serverCamera) && stream->HasClient(sessionId)) {
            RemoveClient(stream, sessionId);
            return true;
        }
    }
    return false;
}

void FFRunner::RemoveClientEverywhere(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    // Every stream that holds the session gets its own posted removal.
    for (const auto& stream : streams_)
        if (stream->HasClient(sessionId)) RemoveClient(stream, sessionId);
}

void FFRunner::ConnectionClosed(int clientId) {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    // Posted, so that a later request of the same session, whose add runs on the task pool
    // too, finds the connection marked.
    for (const auto& stream : streams_)
        if (stream->Key().format != kFormatHls) taskPool_->Post([stream, clientId] { stream->ConnectionClosed(clientId); });
}

void FFRunner::ArmChildWatch() {
    watchTimer_->expires_after(options_.childWatchStep);
    // The watch re-arms the timer when it finishes, so it repeats every childWatchStep on the task
    // pool's thread.
    watchTimer_->async_wait([this](const boost::system::error_code& error) {
        RunUnlessAborted([this] { WatchChildren(); }, error);
    });
}

void FFRunner::WatchChildren() {
    // The loop runs over a copy, because EndStream takes streamsMutex_ itself and changes the
    // list.
    for (const auto& stream : CopyStreams())
        if (const std::string why = stream->Failure(); !why.empty()) EndStream(stream, why);
    ArmChildWatch();
}

void FFRunner::EndStream(const std::shared_ptr<FFStream>& stream, const std::string& why) {
    const StreamKey& key = stream->Key();
    PrintLog(1, "Поток %s камеры %i остановлен: %s.", WordOfFormat(key.format), key.camera, why.c_str());
    std::vector<std::string> folders = stream->CollectWorkFolders();
    // Ended while still listed: a request that finds it now has its add run after this
    // task, on an ended stream, and is answered as for a stream that is gone.
    stream->End();
    // The lock covers only the list change; End and the log line run outside it.
    std::lock_guard<std::mutex> lock(streamsMutex_);
    Unlist(stream, std::move(folders));
}

std::vector<std::shared_ptr<FFStream>> FFRunner::CopyStreams() {
    std::lock_guard<std::mutex> lock(streamsMutex_);
    // Returns copies of the shared pointers, so each stream outlives its removal from the list
    // while the caller uses it.
    return streams_;
}

}  // namespace ffmpeg
