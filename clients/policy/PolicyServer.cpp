/*
 * Serves a policy file over TCP to peers that send a policy-file request. Start binds and listens,
 * then starts ServiceThread, which accepts one connection at a time. Serve reads the request,
 * checks it, and sends the file, read again from path_ for each request. A pipe lets Stop wake
 * every poll: Stop sets stopRequested_, shuts the listener down, writes one byte to the pipe and
 * joins the thread before closing the descriptors. Reads and sends are bounded by readTimeout and
 * by stop requests, so a slow peer cannot hold up Stop.
 */
#include "clients/policy/PolicyServer.h"

#include "platform/BlockingSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A policy request is "<policy-file-request/>" and its zero byte.
constexpr std::size_t kRequestBytes = 23;
// Larger than the 23-byte request, so one recv may take more than the request.
constexpr std::size_t kRequestBuffer = 100;
// Bounds the recv calls of one connection, counting calls interrupted by signals.
constexpr int kMaxReceiveCalls = 1000;
constexpr int kAcceptRetryMs = 100;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // Fits poll's int argument: a past deadline gives 0, so poll returns at once, and far
    // deadlines are capped at a billion milliseconds.
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

std::string LocalDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    // Day.month.year hour:minute:second, each zero-padded.
    std::snprintf(text, sizeof text, "%.2d.%.2d.%.4d %.2d:%.2d:%.2d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void CloseDescriptor(int& fd) {
    if (fd >= 0) close(fd);
    // Set to -1 so that a second call closes nothing.
    fd = -1;
}

}  // namespace

PolicyServer::PolicyServer() : PolicyServer(Options{}) {}

PolicyServer::PolicyServer(Options options)
    : options_(std::move(options)), out_(options_.output ? *options_.output : std::cout) {}

PolicyServer::~PolicyServer() { Stop(); }

void PolicyServer::Start(const std::string& path) {
    path_ = path;
    out_ << "Crossdomain.xml filepath set to:\r\n" << path << "\r\n";
    out_ << "Press ESCAPE to terminate program.\r\n"
         << "Starting up TCP server on port " << options_.port << ".\r\n";
    out_.flush();
    // When already running, only the messages are printed and path_ is replaced; the next request
    // reads the new path.
    if (thread_.joinable()) return;

    int wake[2];
    // The read end wakes the thread's polls, and both ends close on exec.
    if (pipe2(wake, O_CLOEXEC) != 0) {
        out_ << "Socket creation failed.\r\n" << std::flush;
        return;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        out_ << "Socket creation failed.\r\n" << std::flush;
        CloseDescriptors();
        return;
    }
    // Without it Linux refuses the port for a minute after a served request (TIME_WAIT).
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    // A port outside 0..65535 or an address that inet_pton cannot parse is reported as the same
    // bind failure.
    if (options_.port < 0 || options_.port > 65535 ||
        inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        out_ << "Unable to bind socket!\r\n" << std::flush;
        CloseDescriptors();
        return;
    }
    if (listen(listener_, SOMAXCONN) != 0) {
        out_ << "Unable to listen socket!\r\n" << std::flush;
        CloseDescriptors();
        return;
    }
    socklen_t length = sizeof address;
    // Port 0 asks the system for a free port, and boundPort_ records the one chosen.
    if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        boundPort_ = ntohs(address.sin_port);
    stopRequested_ = false;
    try {
        // If the thread cannot start, the descriptors are closed and Stop later finds nothing to
        // join.
        thread_ = std::thread(&PolicyServer::ServiceThread, this);
    } catch (const std::system_error&) {
        CloseDescriptors();
    }
}

void PolicyServer::Stop() {
    // When the server was never started or is already stopped, nothing is done, so calling it
    // twice has no effect.
    if (!thread_.joinable()) return;
    stopRequested_ = true;
    // shutdown breaks a blocked accept, and the pipe byte wakes any poll on a connection.
    shutdown(listener_, SHUT_RDWR);
    const char wake = 1;
    (void)!write(wakeWrite_, &wake, 1);
    thread_.join();
    // Closed only after the join, so the thread never sees the number reused.
    CloseDescriptors();
    running_ = false;
}

void PolicyServer::CloseDescriptors() {
    CloseDescriptor(listener_);
    CloseDescriptor(wakeRead_);
    CloseDescriptor(wakeWrite_);
    boundPort_ = 0;
}

std::size_t PolicyServer::ReadPolicyFile() {
    std::ifstream file(path_, std::ios::binary);
    if (!file) return 0;
    reply_.fill(0);
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    // A missing or empty file returns 0; otherwise at most kMaxReply bytes are read into reply_,
    // which is zeroed first.
    if (length <= 0) return 0;
    file.seekg(0, std::ios::beg);
    const auto wanted = static_cast<std::streamsize>(std::min<std::streamoff>(length, kMaxReply));
    file.read(reply_.data(), wanted);
    return static_cast<std::size_t>(file.gcount());
}

void PolicyServer::ServiceThread() {
    out_ << "Started server thread.\r\n" << std::flush;
    running_ = true;
    while (!stopRequested_) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // A poll error or the wake byte loops back to test stopRequested_. The byte is never read
        // from the pipe, so every later wait also returns at once.
        if (poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (connection < 0) {
            // Descriptors short: wait a little (or for Stop) instead of spinning on the listener.
            pollfd wake{wakeRead_, POLLIN, 0};
            poll(&wake, 1, kAcceptRetryMs);
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        // Connections are served one after another on this thread, and the next peer waits in the
        // listen backlog.
        Serve(connection, text);
    }
    out_ << "Leaving server thread.\r\n" << std::flush;
    running_ = false;
}

void PolicyServer::Serve(int connection, const std::string& peer) {
    out_ << std::string(64, '-') << "\r\n"
         << LocalDateTime() << " : Connection from " << peer << "\r\n\r\n";
    char request[kRequestBuffer] = {};
    const std::size_t received = ReadRequest(connection, request, sizeof request);
    out_.write(request, static_cast<std::streamsize>(received));
    out_ << "\r\n";
    // Only bytes 0, 1, 20 and 21 are tested against the 23-byte request. The buffer is zeroed
    // first, so a short read fails the test.
    if (request[0] == '<' && request[1] == 'p' && request[20] == '/' && request[21] == '>') {
        out_ << "\r\n";
        const std::size_t size = ReadPolicyFile();
        if (size > 0) {
            // The reply goes out with a trailing zero byte, size + 1 bytes in all.
            reply_[size] = 0;
            // A sendBuffer of 0 keeps the system's default send buffer.
            if (options_.sendBuffer > 0)
                setsockopt(connection, SOL_SOCKET, SO_SNDBUF, &options_.sendBuffer, sizeof options_.sendBuffer);
            SendReply(connection, size + 1);
            out_ << "Sent:\n";
            out_.write(reply_.data(), static_cast<std::streamsize>(size));
            out_ << "\n";
        } else {
            out_ << "Nothing to send.\n";
        }
        out_ << "\n";
    }
    out_.flush();
    shutdown(connection, SHUT_RDWR);
    close(connection);
}

std::size_t PolicyServer::ReadRequest(int connection, char* buffer, std::size_t capacity) {
    // One deadline covers the whole request, not each recv.
    const auto deadline = Clock::now() + options_.readTimeout;
    std::size_t received = 0;
    // Ends at 23 bytes, after kMaxReceiveCalls calls, or on stop; the last recv may carry the
    // total past 23 bytes, up to capacity.
    for (int calls = 0; received < kRequestBytes && calls < kMaxReceiveCalls && !stopRequested_;) {
        if (!WaitReady(connection, POLLIN, deadline)) {
            if (!stopRequested_)
                out_ << "recv failed: " << platform::SocketResultFromErrno(ETIMEDOUT).code << "\r\n";
            break;
        }
        ++calls;
        const ssize_t count = recv(connection, buffer + received, capacity - received, 0);
        if (count > 0) {
            out_ << "Bytes received: " << count << "\r\n";
            received += static_cast<std::size_t>(count);
        } else if (count == 0) {
            out_ << "Connection closed.\r\n";
            break;
        } else if (errno != EINTR) {
            out_ << "recv failed: " << platform::SocketResultFromErrno(errno).code << "\r\n";
            break;
        }
    }
    return received;
}

// A peer that does not read must hold neither the service nor a Stop: the reply goes as far
// as the peer takes it within the time-out, and no further once Stop asks.
void PolicyServer::SendReply(int connection, std::size_t size) {
    const auto deadline = Clock::now() + options_.readTimeout;
    std::size_t sent = 0;
    while (sent < size && !stopRequested_) {
        // A non-blocking send returns EAGAIN on a full socket, so the wait below can watch the
        // wake pipe as well; MSG_NOSIGNAL avoids SIGPIPE when the peer has gone.
        const ssize_t count = send(connection, reply_.data() + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                   !WaitReady(connection, POLLOUT, deadline)) {
            return;
        }
    }
}

// False at the deadline or when Stop asks.
bool PolicyServer::WaitReady(int connection, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd waits[2] = {{connection, events, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = poll(waits, 2, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout, a poll error or a readable wake pipe gives false. An error flag on the
        // connection still counts as ready, and the following recv or send reports it.
        if (ready <= 0 || (waits[1].revents & POLLIN)) return false;
        return true;
    }
}
