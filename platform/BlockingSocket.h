#pragma once
// A TCP client socket for request/reply exchanges made with blocking calls that end at a
// deadline. The descriptor stays non-blocking and every wait goes through poll, so a
// peer that stops answering costs at most the time-out of one call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/LowSpeedLimit.h"
#include "platform/WaitCancel.h"

namespace platform {

// What a socket operation ended with, in the terms the video-server link tells apart.
enum class SocketError {
    None,
    HostNotFound,     // the name does not resolve
    TryAgain,         // the resolver is busy
    TimedOut,         // the peer or the network did not answer before the deadline
    HostUnreachable,
    Refused,          // nothing listens on the port
    EndOfStream,      // the peer closed the connection
    Other,            // reset, aborted, network unreachable, broken pipe, ...
};

struct SocketResult {
    SocketError error = SocketError::None;
    int code = 0;  // the Windows socket error number where there is one, else errno
    explicit operator bool() const { return error == SocketError::None; }
};

SocketResult SocketResultFromErrno(int error);
SocketResult SocketResultFromResolver(int resolverError, int savedErrno);

// "number   :  message", for diagnostics.
std::string DescribeSocketResult(const SocketResult& result);

class BlockingSocket {
public:
    BlockingSocket() = default;
    ~BlockingSocket();
    BlockingSocket(const BlockingSocket&) = delete;
    BlockingSocket& operator=(const BlockingSocket&) = delete;
    BlockingSocket(BlockingSocket&& other) noexcept;
    BlockingSocket& operator=(BlockingSocket&& other) noexcept;

    // Resolves `host` (a name or an address text) for a TCP stream socket, configured
    // address families only, and connects to the first endpoint that accepts. The whole
    // attempt, resolving excepted, ends by `timeout`, or as soon as `cancel` is set (an
    // "other" error then). A socket that was open is closed first.
    SocketResult Connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                         const WaitCancel* cancel = nullptr);

    // Takes over a descriptor that is already connected (one end of a socket pair, say),
    // made non-blocking like the ones Connect opens.
    static BlockingSocket Adopt(int descriptor);

    // Small request/reply traffic: no Nagle delay, 128 KiB buffers, a short linger.
    // Failures are ignored: the connection works without them.
    void ApplyExchangeOptions();

    bool IsOpen() const;

    // Every byte or an error; each wait for the peer lasts at most `timeout`, and ends sooner
    // when `limit` says the transfer has moved too little (a time-out then).
    SocketResult SendAll(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout,
                         LowSpeedLimit* limit = nullptr);

    // Exactly `size` bytes in reads of at most `kMaxPiece` bytes; each wait lasts at most
    // `timeout`, and ends sooner when `limit` says too little has come, so that a peer
    // sending a byte now and then is cut off.
    SocketResult ReceiveExact(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout,
                              LowSpeedLimit* limit = nullptr);

    static constexpr std::size_t kMaxPiece = 65536;

    // Ends the connection in both directions, so nothing more is read from it; the
    // descriptor stays open until Close. Errors are ignored.
    void Shutdown();
    void Close();

private:
    int fd_ = -1;
};

}  // namespace platform
