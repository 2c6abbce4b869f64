#include "clients/listener/ConnectedClient.h"

#include <algorithm>
#include <chrono>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "clients/listener/ConnectedClientsPool.h"
#include "clients/session/SessionInfo.h"
#include "common/EventLog.h"
#include "platform/SocketSendQueue.h"

namespace QEL {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kFirstBytes = 4;
constexpr char kHeadEnd[] = "\r\n\r\n";
// A text handler's calls that take this long on average (pictures encoded, or waited for) go to
// the handler threads, where they hold up no other connection of the I/O thread. Quick ones,
// and the odd slow one among them, stay on the I/O thread, where they cost no hand-over.
constexpr std::chrono::microseconds kSlowCalls{500};
// The average weighs each new call by 1/kCallWeight.
constexpr std::int64_t kCallWeight = 8;

}  // namespace

ConnectedClient::ConnectedClient(asio::io_context& io, asio::io_context& handlers,
                                 interfaces::InterfaceZorProxySelector* selector, ConnectedClientsPool* pool,
                                 const ListenerOptions& options)
    : session_(std::make_shared<meta::SessionInfo>()),
      selector_(selector),
      pool_(pool),
      options_(options),
      executor_(io.get_executor()),
      handlers_(handlers),
      socket_(executor_),
      deadline_(executor_),
      sendWatch_(executor_) {}

void ConnectedClient::SetPeer(unsigned clientId, std::string ip, unsigned port) {
    clientId_ = clientId;
    ip_ = std::move(ip);
    port_ = port;
}

void ConnectedClient::Start() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->closed_) return;
        self->open_ = true;
        self->ArmDeadline();
        asio::async_read(self->socket_, asio::buffer(self->readBuffer_.data(), kFirstBytes),
                         [self](const error_code& error, std::size_t) { self->OnFirstBytes(error); });
        // A handler or the controller may have sent already: the connection is reported
        // before its first read starts.
        self->WriteStep();
    });
}

void ConnectedClient::ArmDeadline() {
    deadlineArmed_ = true;
    deadline_.expires_after(options_.firstBytesTimeout);
    deadline_.async_wait([self = shared_from_this()](const error_code& error) {
        // A wait that had already ended when the deadline was moved or disarmed finds it so.
        if (!error && self->deadline_.expiry() <= asio::steady_timer::clock_type::now()) self->CloseOnIoThread();
    });
}

void ConnectedClient::DisarmDeadline() {
    // Most requests come whole and never arm it: the timer is left alone then.
    if (!deadlineArmed_) return;
    deadlineArmed_ = false;
    deadline_.expires_at(asio::steady_timer::time_point::max());
}

void ConnectedClient::OnFirstBytes(const error_code& error) {
    DisarmDeadline();
    if (error || closed_) return CloseOnIoThread();
    try {
        proxy_ = selector_->SelectProxy(readBuffer_.data(), kFirstBytes);
        if (proxy_) headerSize_ = proxy_->GetHeaderSize();
    } catch (...) {
        proxy_ = nullptr;
    }
    if (!proxy_) return CloseOnIoThread();
    if (headerSize_ == 0) {
        textBuffer_.assign(reinterpret_cast<const char*>(readBuffer_.data()), kFirstBytes);
        return ReadTextHead();
    }
    // The four bytes already read belong to the first header.
    if (headerSize_ < kFirstBytes || headerSize_ > kReadBufferSize) return CloseOnIoThread();
    // The first request has begun: it has its time from here to the end of its body.
    ArmDeadline();
    ReadHeader(kFirstBytes);
}

bool ConnectedClient::CallOnData(const std::uint8_t* data, std::size_t size, std::size_t& result) {
    // A handler fault ends this connection, not the process: asio would let the exception
    // out of run() on an I/O thread.
    try {
        result = proxy_->OnData(clientId_, session_, data, size);
        return true;
    } catch (...) {
        return false;
    }
}

void ConnectedClient::ReadHeader(std::size_t alreadyRead) {
    asio::async_read(socket_, asio::buffer(readBuffer_.data() + alreadyRead, headerSize_ - alreadyRead),
                     [self = shared_from_this()](const error_code& error, std::size_t) { self->OnHeader(error); });
}

void ConnectedClient::ReadNextHeader() {
    // Between requests the connection may stay silent: the deadline starts with the next
    // header's first byte. At most one header is read, so that the body still goes straight
    // behind it.
    DisarmDeadline();
    if (PauseForBacklog()) return;
    asio::async_read(socket_, asio::buffer(readBuffer_.data(), headerSize_), asio::transfer_at_least(1),
                     [self = shared_from_this()](const error_code& error, std::size_t got) {
                         if (error || self->closed_) return self->CloseOnIoThread();
                         if (got == self->headerSize_) return self->OnHeader(error);
                         self->ArmDeadline();
                         self->ReadHeader(got);
                     });
}

void ConnectedClient::CountCall(std::chrono::steady_clock::duration took) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    callNanoseconds_ += (nanoseconds - callNanoseconds_) / kCallWeight;
}

template <class Next>
void ConnectedClient::CallHandler(const std::uint8_t* data, std::size_t size, Next next) {
    using Clock = std::chrono::steady_clock;
    if (headerSize_ == 0 && std::chrono::nanoseconds(callNanoseconds_) < kSlowCalls) {
        const auto begun = Clock::now();
        std::size_t answer = 0;
        const bool handled = CallOnData(data, size, answer);
        CountCall(Clock::now() - begun);
        if (!handled) return CloseOnIoThread();
        if (!closed_) next(*this, answer);
        return;
    }
    // The request's bytes are all in: the time the handler takes is not the client's. A body
    // still to come has its deadline armed again after the head's call.
    DisarmDeadline();
    inHandler_ = true;
    asio::post(handlers_, [self = shared_from_this(), data, size, next] {
        const auto begun = Clock::now();
        std::size_t answer = 0;
        const bool handled = self->CallOnData(data, size, answer);
        const auto took = Clock::now() - begun;
        asio::post(self->executor_, [self, handled, answer, took, next] {
            self->inHandler_ = false;
            self->CountCall(took);
            if (self->closed_) return self->TellClosed();
            if (!handled) return self->CloseOnIoThread();
            next(*self, answer);
        });
    });
}

void ConnectedClient::OnHeader(const error_code& error) {
    if (error || closed_) return CloseOnIoThread();
    CallHandler(readBuffer_.data(), headerSize_,
                [](ConnectedClient& self, std::size_t body) { self.AfterHeader(body); });
}

void ConnectedClient::AfterHeader(std::size_t body) {
    pendingBody_ = body;
    // The body goes into the rest of the buffer; the cap keeps the sum from wrapping.
    const std::size_t announced = headerSize_ + std::min(pendingBody_, kReadBufferSize);
    if (zor::FrameRequest(headerSize_, static_cast<std::int64_t>(announced), kReadBufferSize).state ==
        zor::FrameState::TooLong)
        return CloseOnIoThread();
    if (pendingBody_ == 0) return ReadNextHeader();
    // The body has the request's time from the header's answer on.
    ArmDeadline();
    asio::async_read(socket_, asio::buffer(readBuffer_.data() + headerSize_, pendingBody_),
                     [self = shared_from_this()](const error_code& error, std::size_t) { self->OnBody(error); });
}

void ConnectedClient::OnBody(const error_code& error) {
    if (error || closed_) return CloseOnIoThread();
    CallHandler(readBuffer_.data(), headerSize_ + pendingBody_,
                [](ConnectedClient& self, std::size_t) { self.ReadNextHeader(); });
}

void ConnectedClient::ReadTextHead() {
    if (closed_) return;
    // Between requests the connection may stay silent: the deadline starts with the next
    // request's first byte.
    if (PauseForBacklog()) return DisarmDeadline();
    if (textBuffer_.empty()) {
        // A read of what has come rather than a wait for readability: asio tries the read at
        // once and otherwise leaves the socket's registration alone, where each wait would
        // change it with a system call.
        DisarmDeadline();
        asio::async_read(socket_, asio::dynamic_buffer(textBuffer_, options_.maxTextHead), asio::transfer_at_least(1),
                         [self = shared_from_this()](const error_code& error, std::size_t) {
                             if (error || self->closed_) return self->CloseOnIoThread();
                             self->ReadTextHead();
                         });
        return;
    }
    // A head already held (read with a request's first bytes, or sent behind the one just
    // answered) needs no read to wait for or deadline to arm.
    const std::size_t end = textBuffer_.find(kHeadEnd);
    if (end == std::string::npos) return ReadRestOfTextHead();
    ServeTextHead(end + sizeof kHeadEnd - 1);
}

void ConnectedClient::ReadNextTextHead() {
    // The next one waits its turn behind the other connections' work: a read ahead holds a
    // hundred pipelined requests, and serving them all at once would keep an I/O thread from
    // every other client for as long as their replies take to build.
    asio::post(executor_, [self = shared_from_this()] { self->ReadTextHead(); });
}

void ConnectedClient::ReadRestOfTextHead() {
    ArmDeadline();
    // A head that does not end within maxTextHead bytes fails the read and closes the
    // connection.
    asio::async_read_until(socket_, asio::dynamic_buffer(textBuffer_, options_.maxTextHead), kHeadEnd,
                           [self = shared_from_this()](const error_code& error, std::size_t headSize) {
                               if (error || self->closed_) return self->CloseOnIoThread();
                               self->ServeTextHead(headSize);
                           });
}

void ConnectedClient::ServeTextHead(std::size_t headSize) {
    if (closed_ || headSize == 0) return CloseOnIoThread();
    CallHandler(reinterpret_cast<const std::uint8_t*>(textBuffer_.data()), headSize,
                [headSize](ConnectedClient& self, std::size_t body) { self.AfterTextHead(headSize, body); });
}

void ConnectedClient::AfterTextHead(std::size_t headSize, std::size_t body) {
    if (body == 0) {
        textBuffer_.erase(0, headSize);
        return ReadNextTextHead();
    }
    if (body > options_.maxTextBody) return CloseOnIoThread();
    const std::size_t held = textBuffer_.size() - headSize;
    if (held >= body) return DeliverText(headSize + body);
    // The request's time runs from its head's read to the end of its body.
    if (!deadlineArmed_) ArmDeadline();
    asio::async_read(socket_, asio::dynamic_buffer(textBuffer_), asio::transfer_exactly(body - held),
                     [self = shared_from_this(), headSize, body](const error_code& error, std::size_t) {
                         self->OnTextBody(error, headSize + body);
                     });
}

void ConnectedClient::OnTextBody(const error_code& error, std::size_t messageSize) {
    if (error || closed_ || textBuffer_.size() < messageSize) return CloseOnIoThread();
    DeliverText(messageSize);
}

void ConnectedClient::DeliverText(std::size_t size) {
    CallHandler(reinterpret_cast<const std::uint8_t*>(textBuffer_.data()), size,
                [size](ConnectedClient& self, std::size_t) {
                    self.textBuffer_.erase(0, size);
                    self.ReadNextTextHead();
                });
}

bool ConnectedClient::Send(const std::vector<std::uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }

bool ConnectedClient::Send(const std::uint8_t* data, std::size_t size) {
    if (!data || size == 0) return false;
    std::vector<std::uint8_t> buffer;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (!freeBuffers_.empty()) {
            buffer = std::move(freeBuffers_.back());
            freeBuffers_.pop_back();
            spareBytes_ -= buffer.capacity();
        }
    }
    buffer.assign(data, data + size);
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        const std::size_t waiting = queuedBytes_ - inFlightBytes_;
        if (waiting < options_.queueFreePass || waiting + size <= options_.queueLimit) {
            sendQueue_.push_back(std::move(buffer));
            queuedBytes_ += size;
            taken = true;
        }
    }
    if (!taken) {
        Shutdown();
        return false;
    }
    // A reply sent by a text handler on this connection's I/O thread starts its write at once;
    // posted, it would wait behind every completion already queued on that thread.
    asio::dispatch(executor_, [self = shared_from_this()] { self->WriteStep(); });
    return true;
}

bool ConnectedClient::PauseForBacklog() {
    std::lock_guard<std::mutex> lock(queueLock_);
    readPaused_ = queuedBytes_ > options_.readPauseBytes;
    return readPaused_;
}

void ConnectedClient::WriteStep() {
    if (!open_ || closed_) return;
    const std::vector<std::uint8_t>* front = nullptr;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (writing_ || sendQueue_.empty()) return;
        writing_ = true;
        front = &sendQueue_.front();
        inFlightBytes_ = front->size();
    }
    // The front buffer stays put: only its last write's completion removes it, and appending
    // to a deque moves no element.
    writeFront_ = front;
    frontWritten_ = 0;
    if (!watchingSend_) WatchSend();
    WriteFront();
}

void ConnectedClient::WriteFront() {
    // A step at a time, so that the watch sees a large reply's progress.
    socket_.async_write_some(
        asio::buffer(*writeFront_) + frontWritten_,
        [self = shared_from_this()](const error_code& error, std::size_t count) { self->OnWritten(error, count); });
}

void ConnectedClient::WatchSend() {
    watchingSend_ = true;
    takenAtLastLook_ = TakenBytes(platform::UnacknowledgedBytes(socket_.native_handle()));
    lastSendProgress_ = asio::steady_timer::clock_type::now();
    ArmSendWatch();
}

void ConnectedClient::ArmSendWatch() {
    sendWatch_.expires_after(options_.sendStallTimeout / 4);
    sendWatch_.async_wait([self = shared_from_this()](const error_code& error) {
        if (!error) self->OnSendWatch();
    });
}

void ConnectedClient::OnSendWatch() {
    if (closed_) return;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queued = !sendQueue_.empty();
    }
    // Bytes the system holds for a client that has stopped reading wait for it as much as the
    // queue's: a live stream's client is watched while they fill the system's buffers.
    const long held = platform::UnacknowledgedBytes(socket_.native_handle());
    if (!queued && held <= 0) {
        watchingSend_ = false;
        return;
    }
    const auto now = asio::steady_timer::clock_type::now();
    const std::uint64_t taken = TakenBytes(held);
    if (taken != takenAtLastLook_) {
        takenAtLastLook_ = taken;
        lastSendProgress_ = now;
    } else if (now - lastSendProgress_ >= options_.sendStallTimeout) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - lastSendProgress_).count();
        PrintLog(2, "Клиент %s (%i) ничего не принял за %lld с: отключение.", ip_.c_str(), static_cast<int>(clientId_),
                 static_cast<long long>(seconds));
        return CloseOnIoThread();
    }
    ArmSendWatch();
}

std::uint64_t ConnectedClient::TakenBytes(long held) const {
    // What the client acknowledges shows a reader that takes a few bytes now and then long
    // before the socket has room for the next write. Where the system cannot tell, what the
    // socket took counts.
    if (held < 0 || static_cast<std::uint64_t>(held) > handedBytes_) return handedBytes_;
    return handedBytes_ - static_cast<std::uint64_t>(held);
}

std::size_t ConnectedClient::SpareBytes() {
    std::lock_guard<std::mutex> lock(queueLock_);
    return spareBytes_;
}

std::size_t ConnectedClient::QueuedBytes() {
    std::lock_guard<std::mutex> lock(queueLock_);
    return queuedBytes_;
}

void ConnectedClient::OnWritten(const error_code& error, std::size_t count) {
    handedBytes_ += count;
    frontWritten_ += count;
    if (!error && !closed_ && frontWritten_ < writeFront_->size()) return WriteFront();
    writeFront_ = nullptr;
    // Freed after the lock is released when it is not kept.
    std::vector<std::uint8_t> written;
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        written = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        queuedBytes_ -= written.size();
        inFlightBytes_ = 0;
        writing_ = false;
        if (spareBytes_ + written.capacity() <= options_.queueFreePass) {
            spareBytes_ += written.capacity();
            freeBuffers_.push_back(std::move(written));
        }
        resume = readPaused_ && queuedBytes_ <= options_.readPauseBytes;
        if (resume) readPaused_ = false;
    }
    if (error) return CloseOnIoThread();
    WriteStep();
    if (!resume || closed_) return;
    if (headerSize_ == 0) return ReadTextHead();
    ReadNextHeader();
}

void ConnectedClient::Shutdown() {
    asio::post(executor_, [self = shared_from_this()] {
        error_code ignored;
        if (self->socket_.is_open()) self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
}

void ConnectedClient::Close() {
    asio::post(executor_, [self = shared_from_this()] { self->CloseOnIoThread(); });
}

void ConnectedClient::CloseOnIoThread() {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    deadline_.cancel();
    sendWatch_.cancel();
    error_code ignored;
    if (socket_.is_open()) {
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
    if (!inHandler_) TellClosed();
}

void ConnectedClient::TellClosed() {
    if (told_) return;
    told_ = true;
    if (proxy_) {
        try {
            proxy_->OnDisconnect(clientId_, session_);
        } catch (...) {
        }
    }
    pool_->RemoveClient(clientId_);
}

void ConnectedClient::NotifyPoolStopped() {
    // A close still waiting for its handler's call is told here: that call has ended with the
    // handler threads.
    if (told_) return;
    told_ = true;
    closed_ = true;
    if (!proxy_) return;
    try {
        proxy_->OnDisconnect(clientId_, session_);
    } catch (...) {
    }
}

}  // namespace QEL
