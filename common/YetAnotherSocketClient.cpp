/*
 * Keeps one outgoing TCP connection whose steps all finish on the single I/O thread. Connect posts
 * Attempt to the strand, directly or after a timer. Attempt resolves, then connects; OnConnected
 * opens the send queue, puts the greeting at its head and starts the read loop (StartRead,
 * OnRead). Send may be called from any thread: it queues a pooled buffer under queueMutex_ and
 * posts WriteStep, and writes then chain through OnWritten one at a time. Close raises
 * connection_, so every completion started earlier only returns its buffer and stops.
 */
#include "common/YetAnotherSocketClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace wip {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

YetAnotherSocketClient::YetAnotherSocketClient(std::string host, int port, asio::io_context* io,
                                               std::string greeting, DataCallback callback, void* user,
                                               std::chrono::milliseconds retryStep)
    : host_(std::move(host)),
      port_(port),
      retryStep_(retryStep),
      io_(io),
      strand_(asio::make_strand(*io)),
      resolver_(*io),
      socket_(*io),
      greeting_(std::move(greeting)),
      callback_(callback),
      user_(user) {}

// The error-code overload keeps a failing close from throwing out of the destructor.
YetAnotherSocketClient::~YetAnotherSocketClient() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void YetAnotherSocketClient::CheckIoThread() {
#ifndef NDEBUG
    std::thread::id none;
    const std::thread::id me = std::this_thread::get_id();
    // The first thread to get here records itself; a later call from any other thread fails the
    // assert. Release builds check nothing.
    ioThread_.compare_exchange_strong(none, me);
    assert(ioThread_.load() == me && "the client's I/O context must run on one thread");
#endif
}

void YetAnotherSocketClient::Connect(const std::string& host, int port, std::uint32_t delayMs) {
    // Close and Attempt are posted to the same strand, so the Close runs before this call's
    // Attempt.
    Disconnect();
    if (stopped_) return;
    auto self = shared_from_this();
    if (delayMs != 0) {
        // Example: 45000 ms becomes 30000 ms.
        const auto delay = std::min(std::chrono::milliseconds(delayMs), kLongestDelay);
        auto timer = std::make_shared<asio::steady_timer>(*io_, delay);
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            // Only a weak pointer is kept, so ArmedRetryDeadline finds the timer only while a
            // handler still holds it.
            armedTimer_ = timer;
        }
        timer->async_wait([self, host, port, timer](const boost::system::error_code& error) {
            // A cancelled wait comes back with an error and is dropped; on success Connect runs
            // again with no delay and closes once more first.
            if (!error) self->Connect(host, port, 0);
        });
        return;
    }
    asio::post(strand_, [self, host, port] { self->Attempt(host, port); });
}

std::optional<std::chrono::steady_clock::time_point> YetAnotherSocketClient::ArmedRetryDeadline() const {
    std::lock_guard<std::mutex> lock(timerMutex_);
    if (auto timer = armedTimer_.lock()) return timer->expiry();
    return std::nullopt;
}

void YetAnotherSocketClient::Disconnect() {
    auto self = shared_from_this();
    asio::post(strand_, [self] { self->Close(); });
}

void YetAnotherSocketClient::Stop() {
    // The flag is set before the close is posted; Attempt and every completion check it.
    stopped_ = true;
    Disconnect();
}

void YetAnotherSocketClient::ClearDataCallback() {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    callback_ = nullptr;
    user_ = nullptr;
}

void YetAnotherSocketClient::Attempt(const std::string& host, int port) {
    CheckIoThread();
    if (stopped_) return;
    // Taken before the blocking resolve, so a Close that runs meanwhile makes this attempt stale
    // in OnConnected.
    const std::uint64_t connection = connection_;
    boost::system::error_code error;
    resolved_ = resolver_.resolve(host, std::to_string(port), tcp::resolver::address_configured, error);
    if (error) {
        // A failed resolve goes the same way as a failed connect, so it is retried too.
        OnConnected(error, connection);
        return;
    }
    auto self = shared_from_this();
    asio::async_connect(socket_, resolved_,
                        [self, connection](const boost::system::error_code& e, const tcp::endpoint&) {
                            self->OnConnected(e, connection);
                        });
}

void YetAnotherSocketClient::OnConnected(const boost::system::error_code& error, std::uint64_t connection) {
    CheckIoThread();
    // A close or a newer attempt came in between: this attempt is over.
    if (connection != connection_) return;
    if (stopped_) {
        Close();
        return;
    }
    if (error) {
        // Retries use the host and port given to the constructor, not those last passed to
        // Connect. Default wait: 1000 ms.
        Connect(host_, port_, static_cast<std::uint32_t>(retryStep_.count()));
        return;
    }
    readBuffer_.assign(kReadSize, 0);
    {
        // The greeting goes in before any caller's data can.
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Opened before connected_ is set, so a Send that saw connected_ does not find the queue
        // closed for this connection.
        queueOpen_ = true;
        if (!greeting_.empty()) {
            if (Buffer buffer = sendPool_.Get()) {
                buffer->assign(greeting_.begin(), greeting_.end());
                queue_.push_back(std::move(buffer));
                // Only one write is outstanding at a time, which keeps buffers in order.
                if (!writing_) {
                    writing_ = true;
                    StartNextWriteLocked();
                }
            }
        }
    }
    connected_ = true;
    everConnected_ = true;
    StartRead(connection);
}

void YetAnotherSocketClient::StartRead(std::uint64_t connection) {
    auto self = shared_from_this();
    // The same buffer is reused, so the next read starts only after the callback has returned from
    // the previous block.
    socket_.async_read_some(asio::buffer(readBuffer_.data(), kReadSize),
                            [self, connection](const boost::system::error_code& e, std::size_t count) {
                                self->OnRead(e, count, connection);
                            });
}

void YetAnotherSocketClient::OnRead(const boost::system::error_code& error, std::size_t count,
                                    std::uint64_t connection) {
    CheckIoThread();
    if (connection != connection_) return;
    if (stopped_ || error) {
        // The peer ending the stream included: the client stays closed until its owner
        // connects again.
        Close();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        // Called under callbackMutex_: ClearDataCallback waits for a running call to end. count is
        // at most kReadSize, 10000.
        if (callback_) callback_(user_, readBuffer_.data(), static_cast<std::uint32_t>(count));
    }
    StartRead(connection);
}

bool YetAnotherSocketClient::Send(const std::uint8_t* data, std::uint32_t count) {
    if (!data || count == 0 || !connected_) return false;
    // Empty when all 10 pooled buffers are queued or being written.
    Buffer buffer = sendPool_.Get();
    if (!buffer) return false;
    buffer->assign(data, data + count);
    std::lock_guard<std::mutex> lock(queueMutex_);
    // A close between the check above and here: the data would go out on the next
    // connection ahead of its greeting.
    if (!queueOpen_) {
        sendPool_.Put(std::move(buffer));
        return false;
    }
    queue_.push_back(std::move(buffer));
    if (!writing_) {
        writing_ = true;
        auto self = shared_from_this();
        // Read under queueMutex_, which Close also holds while it raises the number.
        const std::uint64_t connection = connection_;
        asio::post(*io_, [self, connection] { self->WriteStep(connection); });
    }
    return true;
}

void YetAnotherSocketClient::WriteStep(std::uint64_t connection) {
    CheckIoThread();
    if (connection != connection_) return;
    if (stopped_) {
        Close();
        return;
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Still under the lock, as StartNextWriteLocked requires.
    StartNextWriteLocked();
}

void YetAnotherSocketClient::StartNextWriteLocked() {
    if (!queueOpen_ || queue_.empty()) {
        writing_ = false;
        return;
    }
    // The buffer moves into the completion, which keeps its bytes alive until async_write ends.
    Buffer buffer = std::move(queue_.front());
    queue_.pop_front();
    const std::uint64_t connection = connection_;
    auto self = shared_from_this();
    const auto bytes = asio::buffer(buffer->data(), buffer->size());
    asio::async_write(socket_, bytes,
                      [self, buffer = std::move(buffer), connection](const boost::system::error_code& e,
                                                                     std::size_t) mutable {
                          self->OnWritten(e, std::move(buffer), connection);
                      });
}

void YetAnotherSocketClient::OnWritten(const boost::system::error_code& error, Buffer buffer,
                                       std::uint64_t connection) {
    CheckIoThread();
    // Returned before the staleness check, so writes of closed connections still give their
    // buffers back.
    sendPool_.Put(std::move(buffer));
    if (connection != connection_) return;
    if (error || stopped_) {
        Close();
        return;
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    StartNextWriteLocked();
}

void YetAnotherSocketClient::Close() {
    CheckIoThread();
    if (socket_.is_open()) {
        boost::system::error_code ignored;
        // Closing cancels pending reads, writes and connects; their handlers carry the old number.
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
    connected_ = false;
    // Waiting buffers go back now; the one being written comes back through its completion.
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Raised before the queue is emptied, both under the lock, so Send cannot queue for the old
    // connection afterwards.
    ++connection_;
    queueOpen_ = false;
    writing_ = false;
    for (auto& buffer : queue_) sendPool_.Put(std::move(buffer));
    queue_.clear();
}

}  // namespace wip
