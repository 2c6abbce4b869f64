/*
 * Keeps one server connection. Connect starts a worker thread that opens a socket within the
 * shared time-out and hands it over under both locks. Send, Receive and Drop then run an exchange
 * under the exchange lock, and each socket result becomes the record's state. Cancel, Break and
 * Disconnect end the connection from any thread by shutting the socket down. Break and Cancel
 * leave the socket open, and Disconnect closes it.
 */
#include "serverlink/client/TServerDM.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "platform/DebugOutput.h"

namespace zorclient {
namespace {

// Shared by every record and atomic, so a SetTimeout from any thread applies to the next connect
// and to each later wait.
std::atomic<std::int64_t> timeoutMs{10'000};

}  // namespace

// Failures to reach the host (including a time-out) are grouped as unreachable, and any result not
// listed becomes a network error.
int StateFromSocketResult(const platform::SocketResult& result) {
    switch (result.error) {
    case platform::SocketError::None: return zor::kSocketConnected;
    case platform::SocketError::HostNotFound:
    case platform::SocketError::TryAgain:
    case platform::SocketError::TimedOut:
    case platform::SocketError::HostUnreachable: return zor::kSocketHostUnreachable;
    case platform::SocketError::Refused: return zor::kSocketRefused;
    case platform::SocketError::EndOfStream:
    case platform::SocketError::Other: return zor::kSocketNetworkError;
    }
    return zor::kSocketNetworkError;
}

TServerDM::~TServerDM() { Disconnect(); }

void TServerDM::SetTimeout(std::chrono::milliseconds timeout) { timeoutMs.store(timeout.count()); }

std::chrono::milliseconds TServerDM::Timeout() { return std::chrono::milliseconds(timeoutMs.load()); }

void TServerDM::Connect() {
    // Disconnect joins the previous worker; assigning to a still-joinable std::thread would call
    // std::terminate. The cancel flag it sets is cleared only afterwards.
    Disconnect();
    connectCancel_.Reset();
    connecting_.store(true);
    state_.store(zor::kSocketConnecting);
    try {
        // The host name wins and the address is the fallback when it is empty; the worker gets its
        // own copies, so later edits to the record do not change this attempt.
        worker_ = std::thread(&TServerDM::ConnectWorker, this, host.empty() ? address : host, port, Timeout());
    } catch (const std::system_error&) {
        // No thread, no attempt: the record must not look busy forever, and a repair may retry.
        state_.store(zor::kSocketNetworkError);
        connecting_.store(false);
    }
}

void TServerDM::ConnectWorker(std::string name, int serverPort, std::chrono::milliseconds timeout) {
    platform::BlockingSocket connected;
    platform::SocketResult outcome{platform::SocketError::HostNotFound, 11001};
    try {
        outcome = connected.Connect(name, serverPort, timeout, &connectCancel_);
        if (connected.IsOpen()) connected.ApplyExchangeOptions();
        // Same lock order as Disconnect and Adopt; a failed connect still hands over its unopened
        // socket, replacing the old one.
        std::lock_guard<std::mutex> exchange(exchangeLock_);
        std::lock_guard<std::mutex> hold(socketLock_);
        socket_ = std::move(connected);
    } catch (...) {
        outcome = {platform::SocketError::Other, 0};
    }
    SetStateFromError(outcome);
    // Cleared after the state is final, so RepairConnection never starts a second worker while
    // this one is still writing its outcome.
    connecting_.store(false);
}

void TServerDM::JoinWorker() {
    // Connecting is bounded by the time-out, and cut short by a cancel, so this wait is too.
    if (worker_.joinable()) worker_.join();
}

void TServerDM::Disconnect() {
    // A pending exchange would otherwise hold the connection until its time-out.
    Cancel();
    JoinWorker();
    {
        std::lock_guard<std::mutex> exchange(exchangeLock_);
        std::lock_guard<std::mutex> hold(socketLock_);
        if (socket_.IsOpen()) {
            socket_.Shutdown();
            socket_.Close();
        }
        loggedIn_.store(false);
        loading_.store(false);
    }
    state_.store(zor::kSocketIdle);
}

void TServerDM::Cancel() {
    connectCancel_.Set();
    std::lock_guard<std::mutex> hold(socketLock_);
    if (socket_.IsOpen()) socket_.Shutdown();
}

void TServerDM::Adopt(platform::BlockingSocket connected) {
    Disconnect();
    std::lock_guard<std::mutex> exchange(exchangeLock_);
    std::lock_guard<std::mutex> hold(socketLock_);
    socket_ = std::move(connected);
    state_.store(socket_.IsOpen() ? zor::kSocketConnected : zor::kSocketNetworkError);
}

zor::TServerData TServerDM::ServerData() const {
    std::lock_guard<std::mutex> hold(dataLock_);
    return serverData_;
}

void TServerDM::SetServerData(const zor::TServerData& data) {
    std::lock_guard<std::mutex> hold(dataLock_);
    serverData_ = data;
}

bool TServerDM::Send(const std::uint8_t* data, std::size_t size) {
    if (!socket_.IsOpen() || size == 0) return false;
    // A fresh limit for each request, so a previous exchange's slow reply does not count against
    // this one.
    pace_ = platform::LowSpeedLimit(kLowSpeedBytes, Timeout());
    const platform::SocketResult result = socket_.SendAll(data, size, Timeout(), &pace_);
    SetStateFromError(result);
    if (!result) socket_.Shutdown();
    // The server's time to answer is one wait, bounded by the time-out; the limit counts from
    // its reply's first bytes.
    pace_ = platform::LowSpeedLimit(kLowSpeedBytes, Timeout());
    return static_cast<bool>(result);
}

bool TServerDM::Receive(std::uint8_t* data, std::size_t size) {
    if (size == 0) return false;
    // Zeroed first, so a failed read never leaves a previous reply's bytes in the caller's buffer.
    std::fill(data, data + size, std::uint8_t{0});
    if (!socket_.IsOpen()) return false;
    const platform::SocketResult result = socket_.ReceiveExact(data, size, Timeout(), &pace_);
    SetStateFromError(result);
    // A late or partial reply left on the stream would be read as the answer to the next
    // request.
    if (!result) socket_.Shutdown();
    return static_cast<bool>(result);
}

bool TServerDM::Drop(std::size_t size) {
    std::array<std::uint8_t, platform::BlockingSocket::kMaxPiece> sink;
    while (size > 0) {
        // If kMaxPiece were 4096, 5000 bytes would be read as 4096 and then 904; any failed piece
        // stops the drop.
        const std::size_t piece = size < sink.size() ? size : sink.size();
        if (!Receive(sink.data(), piece)) return false;
        size -= piece;
    }
    return true;
}

void TServerDM::Break() {
    std::lock_guard<std::mutex> hold(socketLock_);
    socket_.Shutdown();
    // Marked as a network error, so ZorClient_RepairConnection will reconnect it (it reconnects
    // anything neither connected nor connecting).
    state_.store(zor::kSocketNetworkError);
}

void TServerDM::SetStateFromError(const platform::SocketResult& result) {
    // Only failures are logged; every result still sets the state.
    if (!result) platform::WriteDebugOutput("\nError: " + platform::DescribeSocketResult(result));
    state_.store(StateFromSocketResult(result));
}

}  // namespace zorclient
