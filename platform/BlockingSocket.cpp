/*
 * Implements the deadline-bound TCP client. Every operation works on a non-blocking descriptor,
 * and when the kernel would block it waits in WaitFor, which polls the socket together with an
 * optional cancel descriptor until a deadline. Errors from errno, from the resolver and from the
 * socket's pending error all pass through SocketResultFromErrno or SocketResultFromResolver.
 * Connect walks the resolved endpoints under one shared deadline. SendAll and ReceiveExact restart
 * each wait from the call's time-out, which a LowSpeedLimit can shorten.
 */
#include "platform/BlockingSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The Windows socket error numbers that the link's state table is written in.
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaTimedOut = 10060;
constexpr int kWsaHostUnreachable = 10065;
constexpr int kWsaRefused = 10061;

// Passed by address to setsockopt for both the receive and the send buffer, so it must stay an
// int.
constexpr int kExchangeBufferBytes = 131072;

// Rounded up: a wait cut to whole milliseconds below the time left would give up before the
// deadline, and a peer that answers in the last fraction of it would be taken as silent.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    // Capped at a billion milliseconds so the count fits poll's int argument. A longer deadline
    // just takes several polls, because WaitFor loops until the clock passes it. Example: 2.3 ms
    // left rounds up to 3.
    return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// ECANCELED has no case of its own in SocketResultFromErrno, so a cancel comes back as Other with
// ECANCELED as its code.
SocketResult Cancelled() { return SocketResultFromErrno(ECANCELED); }

// The end of one wait: its time-out from now, or the end of the limit's stretch when that comes first.
Clock::time_point WaitEnd(std::chrono::milliseconds timeout, LowSpeedLimit* limit) {
    const auto now = Clock::now();
    return limit ? limit->WaitEnd(now, timeout) : now + timeout;
}

// Waits until `events` are ready, the deadline passes or `cancel` is set; poll's own errors
// and the socket's pending error are reported as such. poll may come back empty a little
// early (its clock is coarser than the deadline's), so only a deadline that has passed is a
// time-out.
SocketResult WaitFor(int fd, short events, Clock::time_point deadline, const WaitCancel* cancel = nullptr) {
    for (;;) {
        // Checked on every pass, so a cancel set while poll was interrupted or woke early is still
        // seen.
        if (cancel && cancel->IsSet()) return Cancelled();
        // poll passes over an entry whose descriptor is negative.
        pollfd entries[2] = {{fd, events, 0}, {cancel ? cancel->Descriptor() : -1, POLLIN, 0}};
        const int ready = poll(entries, 2, RemainingMs(deadline));
        // An event on the cancel entry wins over the socket. POLLERR or POLLHUP on the socket
        // count as ready here, and the caller finds the real error afterwards, as Connect does
        // through SO_ERROR.
        if (ready > 0) return entries[1].revents != 0 ? Cancelled() : SocketResult{};
        if (ready == 0) {
            if (Clock::now() >= deadline) return {SocketError::TimedOut, kWsaTimedOut};
            continue;
        }
        // EINTR polls again only for the time still left, because RemainingMs is recomputed from
        // the fixed deadline.
        if (errno != EINTR) return SocketResultFromErrno(errno);
    }
}

// Lets a unique_ptr free the resolver's list on every return path of Connect.
struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

SocketResult SocketResultFromErrno(int error) {
    switch (error) {
    case 0: return {};
    case ETIMEDOUT: return {SocketError::TimedOut, kWsaTimedOut};
    case EHOSTUNREACH: return {SocketError::HostUnreachable, kWsaHostUnreachable};
    case ECONNREFUSED: return {SocketError::Refused, kWsaRefused};
    // Errors the link does not tell apart keep their errno as the code, which DescribeSocketResult
    // turns into strerror text.
    default: return {SocketError::Other, error};
    }
}

SocketResult SocketResultFromResolver(int resolverError, int savedErrno) {
    switch (resolverError) {
    case 0: return {};
    case EAI_NONAME:
    case EAI_NODATA: return {SocketError::HostNotFound, kWsaHostNotFound};
    case EAI_AGAIN: return {SocketError::TryAgain, kWsaTryAgain};
    // The errno must be captured right after getaddrinfo; Connect passes it in that same
    // expression.
    case EAI_SYSTEM: return SocketResultFromErrno(savedErrno);
    default: return {SocketError::Other, resolverError};
    }
}

std::string DescribeSocketResult(const SocketResult& result) {
    std::string text;
    switch (result.error) {
    case SocketError::None: text = "no error"; break;
    case SocketError::HostNotFound: text = "host not found"; break;
    case SocketError::TryAgain: text = "name resolution busy, try again"; break;
    case SocketError::TimedOut: text = "timed out"; break;
    case SocketError::HostUnreachable: text = "host unreachable"; break;
    case SocketError::Refused: text = "connection refused"; break;
    case SocketError::EndOfStream: text = "end of stream"; break;
    case SocketError::Other: text = std::strerror(result.code); break;
    }
    // Example: a refused connection prints "10061   :  connection refused".
    return std::to_string(result.code) + "   :  " + text;
}

BlockingSocket::~BlockingSocket() { Close(); }

// The moved-from socket holds -1, so its destructor closes nothing.
BlockingSocket::BlockingSocket(BlockingSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

BlockingSocket& BlockingSocket::operator=(BlockingSocket&& other) noexcept {
    // Without this guard, a self-move would call Close and then copy back the -1 it left behind,
    // losing the descriptor.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

SocketResult BlockingSocket::Connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                                     const WaitCancel* cancel) {
    Close();
    if (cancel && cancel->IsSet()) return Cancelled();
    // The resolver would take "70000" as its low 16 bits and connect to port 4464.
    if (port < 1 || port > 65535) return SocketResultFromErrno(EINVAL);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) return SocketResultFromResolver(resolved, errno);
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    // A name can take long to resolve, and that wait cannot be cut short.
    if (cancel && cancel->IsSet()) return Cancelled();

    // The deadline starts after resolving, so name lookup time is not counted against the
    // time-out.
    const auto deadline = Clock::now() + timeout;
    // Returned unchanged when the resolver succeeds but lists no endpoints.
    SocketResult outcome{SocketError::HostNotFound, kWsaHostNotFound};
    for (const addrinfo* endpoint = list.get(); endpoint; endpoint = endpoint->ai_next) {
        // Drops the failed socket left by the previous endpoint before trying the next one.
        Close();
        fd_ = socket(endpoint->ai_family, endpoint->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     endpoint->ai_protocol);
        if (fd_ < 0) {
            outcome = SocketResultFromErrno(errno);
            continue;
        }
        // A non-blocking connect can finish at once, for example to a local address.
        if (connect(fd_, endpoint->ai_addr, endpoint->ai_addrlen) == 0) return {};
        if (errno != EINPROGRESS) {
            outcome = SocketResultFromErrno(errno);
            continue;
        }
        outcome = WaitFor(fd_, POLLOUT, deadline, cancel);
        if (outcome) {
            int pending = 0;
            socklen_t size = sizeof pending;
            // If getsockopt itself fails, its errno stands in for the connect error.
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
            outcome = SocketResultFromErrno(pending);
            // Only a zero pending error returns here. A refusal falls through and the next
            // endpoint is tried.
            if (outcome) return outcome;
        }
        // The deadline is shared by all endpoints, so after a time-out the later ones would have
        // no time left. A cancel likewise stops the walk.
        if (outcome.error == SocketError::TimedOut || (cancel && cancel->IsSet())) break;
    }
    Close();
    return outcome;
}

BlockingSocket BlockingSocket::Adopt(int descriptor) {
    BlockingSocket socket;
    if (descriptor < 0) return socket;
    const int flags = fcntl(descriptor, F_GETFL);
    // If F_GETFL fails, the descriptor is still adopted, just without being made non-blocking.
    if (flags >= 0) fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    socket.fd_ = descriptor;
    return socket;
}

void BlockingSocket::ApplyExchangeOptions() {
    if (fd_ < 0) return;
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kExchangeBufferBytes, sizeof kExchangeBufferBytes);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kExchangeBufferBytes, sizeof kExchangeBufferBytes);
    // With linger on and a one-second limit, close waits at most one second for unsent data.
    const linger shortLinger{1, 1};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &shortLinger, sizeof shortLinger);
}

bool BlockingSocket::IsOpen() const { return fd_ >= 0; }

SocketResult BlockingSocket::SendAll(const std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout,
                                     LowSpeedLimit* limit) {
    if (fd_ < 0) return {SocketError::Other, EBADF};
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE in the process.
        const ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            if (limit) limit->Moved(static_cast<std::size_t>(sent));
            data += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The wait end is computed afresh for each stall, so the time-out bounds every single
            // wait, not the whole transfer.
            const SocketResult waited = WaitFor(fd_, POLLOUT, WaitEnd(timeout, limit));
            if (!waited) return waited;
            continue;
        }
        // A zero-byte send while data remains is reported as a broken pipe.
        return SocketResultFromErrno(sent < 0 ? errno : EPIPE);
    }
    return {};
}

SocketResult BlockingSocket::ReceiveExact(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout,
                                          LowSpeedLimit* limit) {
    if (fd_ < 0) return {SocketError::Other, EBADF};
    SocketResult outcome;
    while (size > 0) {
        const std::size_t piece = size < kMaxPiece ? size : kMaxPiece;
        const ssize_t got = recv(fd_, data, piece, 0);
        if (got > 0) {
            if (limit) limit->Moved(static_cast<std::size_t>(got));
            data += got;
            size -= static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) {
            // Bytes already received stay in the buffer, but the caller gets EndOfStream with code
            // 0, not a count.
            outcome = {SocketError::EndOfStream, 0};
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            outcome = SocketResultFromErrno(errno);
            break;
        }
        // A successful wait resets outcome to no error, so finishing the loop returns success.
        outcome = WaitFor(fd_, POLLIN, WaitEnd(timeout, limit));
        if (!outcome) break;
    }
    return outcome;
}

void BlockingSocket::Shutdown() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void BlockingSocket::Close() {
    // Repeated calls are harmless because fd_ becomes -1. Errors from close are ignored.
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
}

}  // namespace platform
