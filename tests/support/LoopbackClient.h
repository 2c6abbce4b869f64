#pragma once
// A TCP client on 127.0.0.1 for tests: every wait ends at a deadline, so a server that
// stays silent fails the test instead of hanging it.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/WaitScale.h"

namespace testsupport {

class LoopbackClient {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWait{5000};

    // receiveBuffer > 0 shrinks the socket's receive buffer before connecting, so that a
    // client that stops reading fills up quickly.
    explicit LoopbackClient(int port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            throw std::runtime_error("connect to 127.0.0.1 failed");
        }
    }
    ~LoopbackClient() { Close(); }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t count = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return false;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // Up to `size` bytes: fewer when the peer closes or the wait ends first.
    std::string Read(std::size_t size, std::chrono::milliseconds wait = kWait) {
        std::string bytes;
        const auto deadline = Clock::now() + Scaled(wait);
        while (bytes.size() < size && ReadSome(bytes, size - bytes.size(), deadline)) {
        }
        return bytes;
    }

    // What one receive brings, at most `most` bytes, as soon as anything comes: empty when the
    // peer closes or the wait ends first.
    std::string ReadAny(std::size_t most, std::chrono::milliseconds wait = kWait) {
        std::string bytes;
        const auto deadline = Clock::now() + Scaled(wait);
        while (bytes.empty() && ReadSome(bytes, most, deadline)) {
        }
        return bytes;
    }

    // Everything until the peer closes (see Closed) or the wait ends.
    std::string ReadUntilClosed(std::chrono::milliseconds wait = kWait) {
        std::string bytes;
        const auto deadline = Clock::now() + Scaled(wait);
        while (ReadSome(bytes, 65536, deadline)) {
        }
        return bytes;
    }

    // True once the peer has closed or reset the connection.
    bool Closed() const { return closed_; }
    // Whether the peer has closed or reset the connection, seen without reading what waits.
    bool PeerGone() const {
        pollfd entry{fd_, POLLRDHUP, 0};
        return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    void ShutdownWrite() { shutdown(fd_, SHUT_WR); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    // False once the peer has closed or the deadline passed with nothing to read.
    bool ReadSome(std::string& bytes, std::size_t most, Clock::time_point deadline) {
        if (closed_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd_, POLLIN, 0};
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) return true;
        if (ready <= 0) return false;
        char chunk[65536];
        const ssize_t count = recv(fd_, chunk, most < sizeof chunk ? most : sizeof chunk, 0);
        if (count < 0 && errno == EINTR) return true;
        if (count <= 0) {
            closed_ = true;
            return false;
        }
        bytes.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
};

// A client that has connected and sent `bytes`; null when either failed (a flood of clients
// may meet a full backlog).
inline std::unique_ptr<LoopbackClient> ConnectAndSend(int port, const std::string& bytes) {
    try {
        auto client = std::make_unique<LoopbackClient>(port);
        if (client->Send(bytes)) return client;
    } catch (const std::runtime_error&) {
    }
    return nullptr;
}

}  // namespace testsupport
