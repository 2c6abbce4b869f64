#pragma once
// The "ffserver" of the program folder: takes the feed an ffmpeg POSTs, splits it into
// the container header and units, keeps the newest of them in memory and serves each
// stream to any number of players, each starting on a unit it can decode from.
//
// Everything runs on the one thread that runs the I/O context.
#include "tools/ffmpegfolder/FfserverConfig.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>

namespace ffserver {

class FfserverStandIn {
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::int64_t()>;

    FfserverStandIn(boost::asio::io_context& io, FfserverConfig config, Clock clock);
    ~FfserverStandIn();
    FfserverStandIn(const FfserverStandIn&) = delete;
    FfserverStandIn& operator=(const FfserverStandIn&) = delete;

    // Binds and listens; false when the address or port cannot be had.
    bool Start();
    std::uint16_t Port() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The clock of the program: steady milliseconds.
std::int64_t SteadyMilliseconds();

}  // namespace ffserver
