/*
 * Serves one session's share of a live stream in one of two ways. For webm, ogg and flv the
 * constructor rewrites the HTTP request for the loopback ffserver and opens a socket client whose
 * data callback forwards each chunk to the session's connection; StopRelay, End and
 * MarkConnectionClosed stop it. For HLS, ServeFile arms a steady timer on the I/O context, and
 * OnFileTimer reads the file from the work folder, retrying after each retry step until it can
 * answer or gives up with 404. The timer completion holds a shared_ptr to the client, so a pending
 * file request keeps it alive after the stream lets go of it.
 */
#include "clients/streaming/FFStreamWebClient.h"

#include "clients/http/HttpReplies.h"
#include "common/Fnv1a.h"
#include "common/YetAnotherSocketClient.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace ffmpeg {

namespace {

// The whole file, or nothing when it is missing, empty, larger than a signed 32-bit size
// or shorter than it claimed.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    // Rejects empty files and any size above 0x7FFFFFFF, the largest signed 32-bit value, before
    // allocating.
    if (end <= 0 || end > 0x7FFFFFFF) return false;
    file.seekg(0, std::ios::beg);
    bytes.resize(static_cast<std::size_t>(end));
    file.read(reinterpret_cast<char*>(bytes.data()), end);
    // A file that shrank between the seek and the read yields fewer bytes than end and is treated
    // as unreadable.
    return file.gcount() == end;
}

}  // namespace

std::string RelayStreamName(int format) {
    switch (format) {
        case kFormatWebm: return "stream.webm";
        case kFormatOgg: return "stream.ogg";
        case kFormatFlv: return "stream.flv";
        default: return "";
    }
}

std::string RewriteRelayRequest(const std::string& request, const std::string& streamName, int ffserverPort) {
    std::string out = request;
    // Only the target of a GET line is replaced: "GET /cam/5?x=1 HTTP/1.1" with stream.webm
    // becomes "GET /stream.webm?x=1 HTTP/1.1"; a '?' past the first line belongs to a header, so
    // the cut falls at " HTTP/1." instead.
    if (out.compare(0, 4, "GET ") == 0) {
        const std::size_t lineEnd = out.find("\r\n");
        std::size_t end = out.find('?');
        if (end == std::string::npos || (lineEnd != std::string::npos && end > lineEnd))
            end = out.find(" HTTP/1.", 4);
        if (end != std::string::npos) out = "GET /" + streamName + out.substr(end);
    }
    const std::size_t host = out.find("\r\nHost:");
    if (host != std::string::npos) {
        const std::size_t lineEnd = out.find("\r\n", host + 2);
        if (lineEnd != std::string::npos)
            out = out.substr(0, host) + "\r\nHost: 127.0.0.1:" + std::to_string(ffserverPort) + out.substr(lineEnd);
    }
    return out;
}

void SendErrorReply(interfaces::InterfaceConnectedClientsPool* controller, int connectionId, int status) {
    const std::string reply = MakeErrorReply(status);
    controller->SendToClient(static_cast<unsigned>(connectionId), reinterpret_cast<const std::uint8_t*>(reply.data()),
                             reply.size());
}

FFStreamWebClient::FFStreamWebClient(interfaces::InterfaceConnectedClientsPool* controller, int connectionId,
                                     std::string sessionId, std::string workFolder, std::string request,
                                     const StreamKey& key, boost::asio::io_context* io, int ffserverPort,
                                     std::chrono::milliseconds retryStep)
    : controller_(controller),
      connectionId_(connectionId),
      sessionId_(std::move(sessionId)),
      request_(std::move(request)),
      key_(key),
      io_(io),
      ffserverPort_(ffserverPort),
      workFolder_(std::move(workFolder)),
      retryStep_(retryStep) {
    // Port 0 or an empty request text leaves the client without a relay, serving files only.
    if (ffserverPort_ != 0 && !request_.empty()) StartRelay();
}

FFStreamWebClient::~FFStreamWebClient() { StopRelay(); }

void FFStreamWebClient::StopRelay() {
    if (!relay_) return;
    relay_->Stop();
    relay_->ClearDataCallback();
}

void FFStreamWebClient::End() {
    // ended_ is set even without a relay, so HLS file timers still waiting answer 500.
    ended_ = true;
    if (!relay_) return;
    StopRelay();
    // A connection already marked closed is not disconnected again.
    if (!connectionClosed_) controller_->DisconnectClient(static_cast<unsigned>(connectionId_));
}

void FFStreamWebClient::MarkConnectionClosed() {
    connectionClosed_ = true;
    StopRelay();
}

void FFStreamWebClient::StartRelay() {
    const std::string name = RelayStreamName(key_.format);
    // Formats with no ffserver stream name, HLS among them, start no relay.
    if (name.empty()) return;
    request_ = RewriteRelayRequest(request_, name, ffserverPort_);
    // The raw this pointer is the callback's user data that OnRelayData casts back, which is why
    // the destructor stops the relay.
    relay_ = std::make_shared<wip::YetAnotherSocketClient>("127.0.0.1", ffserverPort_, io_, request_, &OnRelayData,
                                                           this);
    relay_->Connect("127.0.0.1", ffserverPort_, 0);
}

void FFStreamWebClient::OnRelayData(void* user, const std::uint8_t* data, std::uint32_t count) {
    auto* client = static_cast<FFStreamWebClient*>(user);
    client->controller_->SendToClient(static_cast<unsigned>(client->connectionId_), data, count);
}

bool FFStreamWebClient::ServeFile(int connectionId, const std::string& name, bool playlist) {
    // The first attempt runs at once with a zero wait; each retry waits retryStep_.
    Arm(workFolder_, connectionId, name, playlist, 0, std::chrono::milliseconds(0));
    return true;
}

void FFStreamWebClient::Arm(std::string workFolder, int connectionId, std::string name, bool playlist, int attempt,
                            std::chrono::milliseconds wait) {
    auto timer = std::make_shared<Timer>(*io_, wait);
    // The lambda keeps both the client and the timer alive until the completion runs;
    // shared_from_this needs the client to be owned by a shared_ptr already.
    timer->async_wait([self = shared_from_this(), workFolder = std::move(workFolder), connectionId,
                       name = std::move(name), playlist, attempt, timer](const boost::system::error_code& error) {
        OnFileTimer(self, workFolder, connectionId, name, playlist, attempt, timer, error);
    });
}

void FFStreamWebClient::OnFileTimer(std::shared_ptr<FFStreamWebClient> self, std::string workFolder,
                                    int connectionId, std::string name, bool playlist, int attempt,
                                    std::shared_ptr<Timer>, const boost::system::error_code& error) {
    // A cancelled wait sends nothing.
    if (error == boost::asio::error::operation_aborted) return;
    if (self->ended_) {
        // A file request to a stream that is gone is refused the same way.
        SendErrorReply(self->controller_, connectionId, 500);
        return;
    }
    // Only the last path component is used, so a name like "../x.ts" reads "x.ts" from the work
    // folder.
    const std::string shortName = std::filesystem::path(name).filename().string();
    std::vector<std::uint8_t> bytes;
    bool ok = ReadWholeFile(workFolder + "/" + shortName, bytes);
    if (ok && playlist) {
        const std::uint64_t hash = Fnv1a64(bytes.data(), bytes.size());
        // A playlist equal to the last one read is held back so that the player gets a changed
        // one; from attempt 29 it is sent anyway, about 14.5 s after the request at the default
        // 500 ms step. The hash is stored even when nothing is sent.
        ok = attempt >= kPlaylistResendAttempt || hash != self->lastPlaylistHash_;
        self->lastPlaylistHash_ = hash;
    }
    const unsigned client = static_cast<unsigned>(connectionId);
    if (ok) {
        self->controller_->SendToClient(client, playlist ? MakePlaylistReply(bytes, shortName)
                                                         : MakeSegmentReply(bytes, shortName));
    } else if (attempt < kLastFileAttempt) {
        self->Arm(std::move(workFolder), connectionId, std::move(name), playlist, attempt + 1, self->retryStep_);
    } else {
        SendErrorReply(self->controller_, connectionId, 404);
    }
}

}  // namespace ffmpeg
