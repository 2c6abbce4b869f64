#pragma once
// The outgoing TCP connection to a local child: connects in the background and retries
// until it succeeds or is stopped, sends an optional greeting first on every connection,
// queues outgoing data in at most 10 pooled buffers, writes them one at a time in order and
// hands every block it reads to a data callback.
//
// Threads: the I/O context must be run by exactly one thread (the stream runner's I/O
// thread); every completion, the close included, relies on that instead of a lock, and
// debug builds assert it. Send, Connect, Disconnect, Stop and ClearDataCallback may be
// called from any thread.
#include "common/BufferPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wip {

class YetAnotherSocketClient : public std::enable_shared_from_this<YetAnotherSocketClient> {
public:
    using DataCallback = void (*)(void* user, const std::uint8_t* data, std::uint32_t count);

    static constexpr int kSendBuffers = 10;
    static constexpr std::size_t kReadSize = 10000;
    static constexpr std::chrono::milliseconds kRetryStep{1000};
    static constexpr std::chrono::milliseconds kLongestDelay{30000};

    // Owned through a shared pointer only: every pending operation holds one. `retryStep`
    // is the wait before another try after a failed connection.
    YetAnotherSocketClient(std::string host, int port, boost::asio::io_context* io, std::string greeting,
                           DataCallback callback, void* user, std::chrono::milliseconds retryStep = kRetryStep);
    ~YetAnotherSocketClient();
    YetAnotherSocketClient(const YetAnotherSocketClient&) = delete;
    YetAnotherSocketClient& operator=(const YetAnotherSocketClient&) = delete;

    // Closes any connection, then tries to connect at once (delay 0) or after the smaller
    // of the delay and 30 s.
    void Connect(const std::string& host, int port, std::uint32_t delayMs);
    void Disconnect();
    // True when the bytes were queued; false when not connected, empty or all 10 buffers
    // are queued or being written. Refused data is dropped.
    bool Send(const std::uint8_t* data, std::uint32_t count);
    // The client never connects again.
    void Stop();
    // Once it returns, no callback call runs or will start.
    void ClearDataCallback();

    bool IsConnected() const { return connected_.load(); }
    // True once any connection has been made, whether or not it is still open.
    bool HasConnected() const { return everConnected_.load(); }
    // When the retry wait armed last ends; empty before the first one.
    std::optional<std::chrono::steady_clock::time_point> ArmedRetryDeadline() const;

private:
    using Buffer = BufferPool::Buffer;

    void Attempt(const std::string& host, int port);
    void OnConnected(const boost::system::error_code& error, std::uint64_t connection);
    void StartRead(std::uint64_t connection);
    void OnRead(const boost::system::error_code& error, std::size_t count, std::uint64_t connection);
    void WriteStep(std::uint64_t connection);
    // Starts the write of the oldest queued buffer, or notes that none is outstanding.
    void StartNextWriteLocked();
    void OnWritten(const boost::system::error_code& error, Buffer buffer, std::uint64_t connection);
    void Close();
    void CheckIoThread();

    const std::string host_;
    const int port_;
    const std::chrono::milliseconds retryStep_;
    BufferPool sendPool_{kSendBuffers};
    std::deque<Buffer> queue_;  // waiting buffers; the one being written is held by its completion
    std::mutex queueMutex_;
    bool queueOpen_ = false;  // under queueMutex_: a connection takes data
    bool writing_ = false;    // under queueMutex_: a write or the write step is outstanding
    std::atomic<bool> connected_{false};
    std::atomic<bool> everConnected_{false};
    std::atomic<bool> stopped_{false};
    std::vector<std::uint8_t> readBuffer_;
    boost::asio::io_context* io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::resolver::results_type resolved_;
    boost::asio::ip::tcp::socket socket_;
    const std::string greeting_;
    std::mutex callbackMutex_;
    DataCallback callback_;
    void* user_;

    // Every close starts a new number; completions carry the number of the connection they
    // were started on, and one of an earlier connection touches nothing but its buffer.
    // Written by the I/O thread under queueMutex_, so that thread reads it without the lock.
    std::uint64_t connection_ = 0;
    mutable std::mutex timerMutex_;
    std::weak_ptr<boost::asio::steady_timer> armedTimer_;
    std::atomic<std::thread::id> ioThread_{};
};

}  // namespace wip
