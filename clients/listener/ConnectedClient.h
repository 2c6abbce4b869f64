#pragma once
// One accepted client connection: reads the first four bytes, lets the selector pick the
// protocol handler, then frames the byte stream the way that handler asks (a fixed binary
// header and a counted body, or a text head up to a blank line and a counted body) and hands
// every message to the handler. Replies go out through a per-connection write queue; a client
// that takes none of the bytes waiting for it for the send time-out is let go.
//
// Everything that touches the socket (reads, write steps, their completions, shutdown and
// Close) runs on the one I/O thread the pool dealt the connection to, so its completions are
// never handed from thread to thread. A text handler is called there while its calls are quick.
// A binary handler's calls, and a text handler's while they take long, run on the pool's
// handler threads, one at a time per connection with the next read waiting for each: one of
// them that waits long (an archive read from a slow video server, a picture encoded) then holds
// up no other connection of that I/O thread.
#include <array>
#include <chrono>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/interfaces/InterfaceZorProxy.h"
#include "clients/interfaces/InterfaceZorProxySelector.h"
#include "clients/listener/ListenerOptions.h"
#include "serverlink/protocol/PacketProtocol.h"

namespace meta {
class SessionInfo;
}

namespace QEL {

class ConnectedClientsPool;

class ConnectedClient : public std::enable_shared_from_this<ConnectedClient> {
public:
    // The binary header and body are read into one buffer of this size.
    static constexpr std::size_t kReadBufferSize = zor::kMaxClientRequestLength;

    // io: the connection's I/O thread's context; handlers: the one the binary handler's calls
    // run on.
    ConnectedClient(boost::asio::io_context& io, boost::asio::io_context& handlers,
                    interfaces::InterfaceZorProxySelector* selector, ConnectedClientsPool* pool,
                    const ListenerOptions& options);
    ConnectedClient(const ConnectedClient&) = delete;
    ConnectedClient& operator=(const ConnectedClient&) = delete;

    boost::asio::ip::tcp::socket& Socket() { return socket_; }
    void SetPeer(unsigned clientId, std::string ip, unsigned port);
    // Starts the first read (on the connection's I/O thread).
    void Start();

    // From any thread. False when there is nothing to send, or when the queue bound is passed
    // (the connection is then shut down); else the bytes were copied and queued. Called on
    // the connection's I/O thread (from a text handler), the write starts before this returns.
    bool Send(const std::uint8_t* data, std::size_t size);
    bool Send(const std::vector<std::uint8_t>& bytes);
    // Shuts the socket down in both directions (not closed): the connection then closes
    // through its normal path. From any thread.
    void Shutdown();
    // Shuts down and closes the socket, tells the handler and the pool. Runs once.
    void Close();
    // The pool has stopped with this connection still in its table: only the handler is
    // told (once). Called after the pool's threads have ended.
    void NotifyPoolStopped();

    // The capacity of the written buffers kept for reuse.
    std::size_t SpareBytes();
    // The bytes queued and not yet written.
    std::size_t QueuedBytes();
    const std::string& Ip() const { return ip_; }
    unsigned Port() const { return port_; }
    const std::shared_ptr<meta::SessionInfo>& Session() const { return session_; }

private:
    void CloseOnIoThread();
    // Tells the handler and the pool of the close, once.
    void TellClosed();
    void OnFirstBytes(const boost::system::error_code& error);
    void ReadHeader(std::size_t alreadyRead);
    void ReadNextHeader();
    void OnHeader(const boost::system::error_code& error);
    void AfterHeader(std::size_t body);
    void OnBody(const boost::system::error_code& error);
    // Hands the handler size bytes at data, then calls next(*this, its answer) on the I/O
    // thread unless the call threw (the connection is then closed) or the connection closed.
    // A binary handler's calls, and a text handler's while its calls take long on average, run
    // on the handler threads; no read is outstanding meanwhile, so the bytes stay put.
    template <class Next>
    void CallHandler(const std::uint8_t* data, std::size_t size, Next next);
    void CountCall(std::chrono::steady_clock::duration took);
    // The connection closes when the deadline passes before it is moved or disarmed.
    void ArmDeadline();
    void DisarmDeadline();
    void ReadTextHead();
    void ReadNextTextHead();
    void ReadRestOfTextHead();
    // Hands the head, then its body, to the handler and goes on to the next request.
    void ServeTextHead(std::size_t headSize);
    void AfterTextHead(std::size_t headSize, std::size_t body);
    void OnTextBody(const boost::system::error_code& error, std::size_t headSize);
    void DeliverText(std::size_t size);
    // The handler's answer; false when it threw (the connection is then closed).
    bool CallOnData(const std::uint8_t* data, std::size_t size, std::size_t& result);
    // True, and reading waits for the writes, while more than readPauseBytes wait to be sent.
    bool PauseForBacklog();
    void WriteStep();
    void WriteFront();
    void OnWritten(const boost::system::error_code& error, std::size_t count);
    // While bytes wait for the client (queued, or held by the system unacknowledged), looks
    // every quarter of sendStallTimeout whether it has taken any, and closes the connection
    // once it has taken none for that long.
    void WatchSend();
    void ArmSendWatch();
    void OnSendWatch();
    // All the client has acknowledged of what was written to the socket, given what the
    // system still holds of it (-1: unknown).
    std::uint64_t TakenBytes(long held) const;

    std::shared_ptr<meta::SessionInfo> session_;
    interfaces::InterfaceZorProxySelector* selector_;
    interfaces::InterfaceZorProxy* proxy_ = nullptr;
    ConnectedClientsPool* pool_;
    const ListenerOptions& options_;
    unsigned clientId_ = 0;
    std::string ip_;
    unsigned port_ = 0;

    std::mutex queueLock_;
    std::deque<std::vector<std::uint8_t>> sendQueue_;
    std::deque<std::vector<std::uint8_t>> freeBuffers_;
    bool writing_ = false;
    std::size_t queuedBytes_ = 0;    // all of sendQueue_
    std::size_t inFlightBytes_ = 0;  // the front buffer while it is written
    std::size_t spareBytes_ = 0;     // the capacity of freeBuffers_
    // No read is outstanding until a write's completion finds the backlog within bounds.
    bool readPaused_ = false;
    // The buffer being written and how much of it the socket has taken (I/O thread only).
    const std::vector<std::uint8_t>* writeFront_ = nullptr;
    std::size_t frontWritten_ = 0;
    std::uint64_t handedBytes_ = 0;  // all the socket has taken, I/O thread only

    std::array<std::uint8_t, kReadBufferSize> readBuffer_;
    std::size_t headerSize_ = 0;
    std::size_t pendingBody_ = 0;
    std::string textBuffer_;

    boost::asio::io_context::executor_type executor_;
    boost::asio::io_context& handlers_;
    boost::asio::ip::tcp::socket socket_;
    // Runs from the accept to the first four bytes, and from the first byte of a request,
    // text or binary, to its last.
    boost::asio::steady_timer deadline_;
    bool deadlineArmed_ = false;
    boost::asio::steady_timer sendWatch_;
    bool watchingSend_ = false;
    std::uint64_t takenAtLastLook_ = 0;
    boost::asio::steady_timer::time_point lastSendProgress_;
    bool open_ = false;
    bool closed_ = false;
    // A binary handler's call is under way on the handler threads: the close is told when it
    // returns, so that OnDisconnect never overlaps OnData.
    bool inHandler_ = false;
    bool told_ = false;
    // The handler's recent calls' time, averaged (I/O thread only).
    std::int64_t callNanoseconds_ = 0;
};

}  // namespace QEL
