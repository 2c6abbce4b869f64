/*
 * Keeps one live stream's shared state behind a single mutex: the children started by AddProcess,
 * the frame supplier that SendFrame writes to, and the web clients that AddWebClient adds and
 * RemoveClientsOf drops. HLS requests go through Serve to the session's web client, which answers
 * them later on the I/O context. Failure reports why the stream cannot go on; End then marks it
 * ended and swaps every client, child and the supplier out under the lock, releasing them after
 * it, so later adds and requests are refused with 500. Replaced objects are collected into locals
 * declared before the lock guard, so they are destroyed only after it unlocks.
 */
#include "clients/streaming/FFStream.h"

#include "clients/http/HttpRequest.h"
#include "clients/streaming/StreamFolders.h"
#include "platform/Clock.h"

#include <algorithm>
#include <utility>

namespace ffmpeg {

// The work folder name takes the wall clock in milliseconds (microseconds divided by 1000); the
// first supplier targets port 0 until an ffmpeg child is added.
FFStream::FFStream(const StreamKey& key, boost::asio::io_context* io, platform::ChildJob* job,
                   interfaces::InterfaceConnectedClientsPool* controller, utils::ThreadPool* stopPool,
                   std::chrono::milliseconds fileRetryStep)
    : key_(key),
      io_(io),
      job_(job),
      controller_(controller),
      stopPool_(stopPool),
      workFolder_(CreateWorkFolder(key, platform::WallClockMicroseconds() / 1000)),
      fileRetryStep_(fileRetryStep),
      supplier_(std::make_unique<FFFrameSupplier>("127.0.0.1", 0, io)) {}

bool FFStream::HasClient(const std::string& sessionId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(webClients_.begin(), webClients_.end(),
                       [&](const auto& client) { return client->SessionId() == sessionId; });
}

void FFStream::AddProcess(const ProcessSpec& spec, const std::string& ffmpegFolder) {
    // The child is built before the lock is taken, so its construction does not hold up SendFrame
    // or the readers of the web API.
    auto process = std::make_shared<FFProcess>(spec, ffmpegFolder, workFolder_, key_, job_, stopPool_);
    // Declared before the lock guard so that a replaced supplier is destroyed after the guard has
    // released the mutex.
    std::unique_ptr<FFFrameSupplier> old;
    std::lock_guard<std::mutex> lock(mutex_);
    processes_.push_back(std::move(process));
    // An ffserver child records the port that relays connect to; clients added later pass it to
    // their web client in AddWebClient.
    if (spec.kind == kProcessFfserver) ffserverPort_ = spec.ffserverPort;
    // An ffmpeg child gets a fresh supplier aimed at its input port, and the previous one moves
    // into old.
    if (spec.kind == kProcessFfmpeg) {
        old = std::move(supplier_);
        supplier_ = std::make_unique<FFFrameSupplier>("127.0.0.1", spec.port, io_);
        inputPort_ = spec.port;
    }
}

void FFStream::ReplaceSupplier(std::unique_ptr<FFFrameSupplier> supplier, int inputPort) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping leaves the old supplier in the parameter, which is destroyed only after the guard
    // has unlocked.
    supplier_.swap(supplier);
    inputPort_ = inputPort;
}

void FFStream::AddWebClient(int connectionId, const std::string& sessionId, const HttpRequest& request) {
    std::shared_ptr<FFStreamWebClient> replaced;  // released after the unlock
    std::lock_guard<std::mutex> lock(mutex_);
    // Given back first, on every path including the ended one, so the count that CountPendingAdd
    // took for this task is undone once.
    --pendingAdds_;
    const bool relay = key_.format != kFormatHls;
    if (ended_) {
        // The request found the stream just before its children died. An HLS request is
        // answered by its playlist task.
        if (relay) SendErrorReply(controller_, connectionId, 500);
        return;
    }
    // Example: session S already watches a webm stream through connection 7; a new request from S
    // on connection 9 finds S's client here.
    const auto old = std::find_if(webClients_.begin(), webClients_.end(),
                                  [&](const auto& client) { return client->SessionId() == sessionId; });
    const auto make = [&] {
        return std::make_shared<FFStreamWebClient>(controller_, connectionId, sessionId, workFolder_, request.text,
                                                   key_, io_, ffserverPort_, fileRetryStep_);
    };
    if (old == webClients_.end()) {
        webClients_.push_back(make());
        return;
    }
    // A relay answers only the connection that opened it; an HLS client serves them all.
    if (!relay || (*old)->ConnectionId() == connectionId) return;
    // If connection 7 is still open, connection 9 is refused with 500.
    if (!(*old)->ConnectionClosed()) {
        SendErrorReply(controller_, connectionId, 500);
        return;
    }
    // A player that reconnects after its connection closed would otherwise be refused until
    // its session stops.
    replaced = std::exchange(*old, make());
}

bool FFStream::Serve(int connectionId, const std::string& sessionId, const std::string& name, bool playlist) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_) {
        SendErrorReply(controller_, connectionId, 500);
        return false;
    }
    // The first web client of the session answers; ServeFile returns true once its timer is armed,
    // and the reply itself comes later on the I/O thread.
    for (const auto& client : webClients_)
        if (client->SessionId() == sessionId) return client->ServeFile(connectionId, name, playlist);
    SendErrorReply(controller_, connectionId, 404);
    return false;
}

bool FFStream::RequestPlaylist(int connectionId, const std::string& sessionId) {
    return Serve(connectionId, sessionId, "playlist.m3u8", true);
}

bool FFStream::RequestFile(int connectionId, const std::string& sessionId, const std::string& name) {
    return Serve(connectionId, sessionId, name, false);
}

bool FFStream::RemoveClientsOf(const std::string& sessionId) {
    std::vector<std::shared_ptr<FFStreamWebClient>> removed;  // released after the unlock
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = webClients_.begin(); it != webClients_.end();) {
        if ((*it)->SessionId() == sessionId) {
            removed.push_back(std::move(*it));
            it = webClients_.erase(it);
        } else {
            ++it;
        }
    }
    // The stream counts as empty only when no add task is pending either, so a client about to
    // join keeps it listed.
    return webClients_.empty() && pendingAdds_.load() == 0;
}

std::vector<std::string> FFStream::CollectWorkFolders() {
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& process : processes_) folders.push_back(process->WorkFolder());
    }
    // Several children can share one work folder; sorting and then removing neighbours leaves each
    // path once, e.g. {b, a, b} becomes {a, b}.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

std::string FFStream::Failure() {
    std::vector<std::shared_ptr<FFProcess>> processes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An ended stream reports no failure even though its children are gone.
        if (ended_) return {};
        // The supplier is checked under the lock; the children are copied so that their state is
        // read without holding it.
        if (supplier_->Broken()) return "ffmpeg закрыл приём кадров";
        processes = processes_;
    }
    // Children are checked in the order they were added, and a failed start is reported before the
    // exit of the same child.
    for (const auto& process : processes) {
        if (!process->StartFailure().empty()) return process->StartFailure();
        if (process->HasEnded()) return "дочерний процесс завершился";
    }
    return {};
}

void FFStream::End() {
    std::vector<std::shared_ptr<FFStreamWebClient>> clients;
    std::vector<std::shared_ptr<FFProcess>> processes;
    // The replacement is built outside the lock; after the swap SendFrame writes to this
    // unconnected supplier while the old one goes down with this function.
    std::unique_ptr<FFFrameSupplier> supplier = std::make_unique<FFFrameSupplier>("127.0.0.1", 0, io_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting ended_ in the same critical section as the swaps makes AddWebClient and Serve
        // see either the whole stream or an ended one.
        ended_ = true;
        clients.swap(webClients_);
        processes.swap(processes_);
        supplier_.swap(supplier);
    }
    // Clients are ended after the unlock: each stops its relay and closes a connection that is
    // still open.
    for (const auto& client : clients) client->End();
    // Children that have ended move to the front, otherwise keeping their order: [running A, ended
    // B, running C] becomes [B, A, C].
    std::stable_partition(processes.begin(), processes.end(), [](const auto& p) { return p->HasEnded(); });
    for (auto& process : processes) process.reset();  // each posts its stop, in this order
}

void FFStream::ConnectionClosed(int connectionId) {
    // An HLS client serves whatever connection its session uses, so a closed one changes nothing.
    if (key_.format == kFormatHls) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& client : webClients_)
        if (client->ConnectionId() == connectionId) client->MarkConnectionClosed();
}

bool FFStream::SendFrame(const std::uint8_t* data, std::uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sending under the stream lock keeps End and ReplaceSupplier from destroying the supplier in
    // the middle of a write.
    return supplier_->Send(data, count);
}

int FFStream::InputPort() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputPort_;
}

int FFStream::FfserverPort() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ffserverPort_;
}

std::size_t FFStream::ClientCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return webClients_.size();
}

std::vector<std::uint32_t> FFStream::ProcessIds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint32_t> ids;
    for (const auto& process : processes_) ids.push_back(process->ProcessId());
    return ids;
}

}  // namespace ffmpeg
