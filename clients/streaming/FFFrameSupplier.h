#pragma once
// The socket that feeds raw pictures to a stream's listening ffmpeg. It keeps trying to
// connect until released, so it reaches an ffmpeg that starts listening late.
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace wip {
class YetAnotherSocketClient;
}

namespace ffmpeg {

class FFFrameSupplier {
public:
    // Connects at once for a non-empty host and a port of 1 to 65535; never otherwise.
    FFFrameSupplier(const std::string& host, int port, boost::asio::io_context* io);
    // Stops and disconnects the socket client.
    ~FFFrameSupplier();
    FFFrameSupplier(const FFFrameSupplier&) = delete;
    FFFrameSupplier& operator=(const FFFrameSupplier&) = delete;

    // False, and nothing is sent, when not connected or every send buffer is in flight.
    bool Send(const std::uint8_t* data, std::uint32_t count);
    bool IsConnected() const;
    // The child took the frames and has gone: the supplier never connects again by itself.
    bool Broken() const;

private:
    std::shared_ptr<wip::YetAnotherSocketClient> client_;
};

}  // namespace ffmpeg
