#pragma once
// One HTTP session's place in a live stream: relays the session's request to the stream's
// ffserver (webm, ogg, flv) or serves the files the stream's ffmpeg writes (HLS), always
// through the controller's SendToClient.
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/streaming/StreamKey.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace wip {
class YetAnotherSocketClient;
}

namespace ffmpeg {

// ffserver's name of the stream of a format ("stream.webm"...); empty for the others.
std::string RelayStreamName(int format);

// The request as ffserver must see it: the request target replaced by "/" and the stream
// name, the Host header naming the loopback address and the ffserver port, everything else
// as it came.
std::string RewriteRelayRequest(const std::string& request, const std::string& streamName, int ffserverPort);

// Sends the error page of `status` to the web connection.
void SendErrorReply(interfaces::InterfaceConnectedClientsPool* controller, int connectionId, int status);

// The attempt from which an unchanged playlist is sent all the same, and the last one.
constexpr int kPlaylistResendAttempt = 29;
constexpr int kLastFileAttempt = 30;
constexpr std::chrono::milliseconds kFileRetryStep{500};

class FFStreamWebClient : public std::enable_shared_from_this<FFStreamWebClient> {
public:
    using Timer = boost::asio::steady_timer;

    // With a non-zero ffserver port and a request text the relay starts at once.
    FFStreamWebClient(interfaces::InterfaceConnectedClientsPool* controller, int connectionId, std::string sessionId,
                      std::string workFolder, std::string request, const StreamKey& key, boost::asio::io_context* io,
                      int ffserverPort, std::chrono::milliseconds retryStep = kFileRetryStep);
    ~FFStreamWebClient();
    FFStreamWebClient(const FFStreamWebClient&) = delete;
    FFStreamWebClient& operator=(const FFStreamWebClient&) = delete;

    void StartRelay();
    static void OnRelayData(void* user, const std::uint8_t* data, std::uint32_t count);

    // Answers the connection with the file once it can be read (a playlist: once it differs
    // from the one this client read last), else with 404 after the last retry.
    bool ServeFile(int connectionId, const std::string& name, bool playlist);
    static void OnFileTimer(std::shared_ptr<FFStreamWebClient> self, std::string workFolder, int connectionId,
                            std::string name, bool playlist, int attempt, std::shared_ptr<Timer> timer,
                            const boost::system::error_code& error);

    // The stream's children have died: a relay ends its connection, which has no other end
    // of the stream; file requests still waiting are answered as for a stream that is gone.
    void End();
    // The relay's connection has closed: the relay stops, and the session may take this
    // place on the stream with another connection.
    void MarkConnectionClosed();
    bool ConnectionClosed() const { return connectionClosed_.load(); }

    int ConnectionId() const { return connectionId_; }
    const std::string& SessionId() const { return sessionId_; }
    const std::string& Request() const { return request_; }

private:
    void StopRelay();
    void Arm(std::string workFolder, int connectionId, std::string name, bool playlist, int attempt,
             std::chrono::milliseconds wait);

    interfaces::InterfaceConnectedClientsPool* controller_;
    int connectionId_;
    std::string sessionId_;
    std::string request_;
    StreamKey key_;
    boost::asio::io_context* io_;
    int ffserverPort_;
    std::string workFolder_;
    std::uint64_t lastPlaylistHash_ = 0;  // touched only by timer completions on the I/O thread
    std::shared_ptr<wip::YetAnotherSocketClient> relay_;
    std::chrono::milliseconds retryStep_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> connectionClosed_{false};
};

}  // namespace ffmpeg
