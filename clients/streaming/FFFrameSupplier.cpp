/*
 * Wraps a shared socket client that carries raw frames to a listening ffmpeg. Sending, the state
 * queries and shutdown all forward to that client.
 */
#include "clients/streaming/FFFrameSupplier.h"

#include "common/YetAnotherSocketClient.h"

namespace ffmpeg {

FFFrameSupplier::FFFrameSupplier(const std::string& host, int port, boost::asio::io_context* io)
    : client_(std::make_shared<wip::YetAnotherSocketClient>(host, port, io, "", nullptr, nullptr)) {
    if (!host.empty() && port >= 1 && port <= 65535) client_->Connect(host, port, 0);
}

FFFrameSupplier::~FFFrameSupplier() { client_->Stop(); }

bool FFFrameSupplier::Send(const std::uint8_t* data, std::uint32_t count) { return client_->Send(data, count); }

bool FFFrameSupplier::IsConnected() const { return client_->IsConnected(); }

// A client that has never connected is only waiting, not broken; broken means it connected once
// and is now disconnected.
bool FFFrameSupplier::Broken() const { return client_->HasConnected() && !client_->IsConnected(); }

}  // namespace ffmpeg
