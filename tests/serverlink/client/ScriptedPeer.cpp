/*
 * Runs a loopback TCP server on its own io_context thread. For each accepted connection it makes a
 * Session that reads a fixed-size header, then reads as many payload bytes as the header's total
 * length gives beyond the header. It records the request and asks the current responder for an
 * answer, both under one mutex. The answer is then written back and the session waits for the next
 * header, or the socket is shut after the write, or nothing is written and the session just reads
 * on. A Session lives only through the shared_ptr copies captured by its pending handlers, so it
 * ends when a read or write fails or the socket is closed.
 */
#include "ScriptedPeer.h"

namespace asio = boost::asio;
using asio::ip::tcp;

// Holds what one connection's asynchronous reads and writes point into; head, request.payload and
// out must stay alive until their operation completes, which the shared_ptr in each handler
// ensures.
struct ScriptedPeer::Session {
    explicit Session(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::uint8_t head[zor::kHeaderSize]{};
    PeerRequest request;
    // The reply being written; reads and writes on a session alternate, so it is never replaced
    // while a write is pending.
    std::vector<std::uint8_t> out;
};

// Encodes the header with AppendHeader, then copies each part after it unchanged, in the order
// listed.
std::vector<std::uint8_t> ReplyBytes(const zor::PacketHeader& header,
                                     std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    zor::AppendHeader(bytes, header);
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Copies only the command; every other field keeps PacketHeader's default value.
zor::PacketHeader AnswerHeader(const PeerRequest& request) {
    zor::PacketHeader header;
    header.command = request.header.command;
    return header;
}

// Binding port 0 lets the system pick a free port, which is then read back for Port().
ScriptedPeer::ScriptedPeer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // The default answer is a bare header echoing the request's command, and the connection stays
    // open.
    responder_ = [](const PeerRequest& request) { return PeerAnswer{ReplyBytes(AnswerHeader(request))}; };
    // The accept is queued before the thread starts, so io_.run() has pending work and does not
    // return at once.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
}

ScriptedPeer::~ScriptedPeer() {
    // stop() makes run() return despite the accept that is always pending; the join must follow
    // before any member is destroyed.
    io_.stop();
    thread_.join();
}

void ScriptedPeer::SetResponder(Responder responder) {
    // Taken under the same lock the read handler holds while calling the responder, so a swap
    // never happens during a call.
    std::lock_guard<std::mutex> hold(lock_);
    responder_ = std::move(responder);
}

std::vector<PeerRequest> ScriptedPeer::Requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    // Returns a copy, so the test can inspect it while the io thread keeps appending.
    return requests_;
}

void ScriptedPeer::ClearRequests() {
    std::lock_guard<std::mutex> hold(lock_);
    requests_.clear();
}

int ScriptedPeer::Connections() const {
    std::lock_guard<std::mutex> hold(lock_);
    return connections_;
}

void ScriptedPeer::Accept() {
    acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        // On any accept error no new accept is queued, so accepting ends for good.
        if (error) return;
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++connections_;
        }
        ReadHeader(std::make_shared<Session>(std::move(socket)));
        // Re-arms accepting so several connections, such as a reconnect after a close, are each
        // counted and served.
        Accept();
    });
}

void ScriptedPeer::ReadHeader(std::shared_ptr<Session> session) {
    // async_read completes only after exactly kHeaderSize bytes, or on an error such as the client
    // closing.
    asio::async_read(session->socket, asio::buffer(session->head),
                     [this, session](const boost::system::error_code& error, std::size_t) {
                         if (error) return;
                         session->request.header = zor::DecodeHeader(session->head);
                         const std::uint32_t total = session->request.header.totalLength;
                         // A total of 100 gives a payload of 100 − kHeaderSize bytes; a total at
                         // or below the header size gives an empty payload, and reading zero bytes
                         // completes at once.
                         session->request.payload.assign(total > zor::kHeaderSize ? total - zor::kHeaderSize : 0, 0);
                         ReadPayload(session);
                     });
}

void ScriptedPeer::ReadPayload(std::shared_ptr<Session> session) {
    asio::async_read(session->socket, asio::buffer(session->request.payload),
                     [this, session](const boost::system::error_code& error, std::size_t) {
                         if (error) return;
                         PeerAnswer answer;
                         {
                             std::lock_guard<std::mutex> hold(lock_);
                             requests_.push_back(session->request);
                             answer = responder_(session->request);
                         }
                         // Silent sends nothing, and the client waits for a reply that never
                         // comes; the session still reads further requests.
                         if (answer.then == PeerAnswer::Then::Silent) {
                             ReadHeader(session);
                             return;
                         }
                         session->out = std::move(answer.bytes);
                         const bool close = answer.then == PeerAnswer::Then::Close;
                         asio::async_write(session->socket, asio::buffer(session->out),
                                           [this, session, close](const boost::system::error_code& e, std::size_t) {
                                               if (e) return;
                                               // Close shuts the socket only after the whole answer
                                               // is written, so the client first receives those
                                               // bytes and then the end of the stream.
                                               if (close) {
                                                   boost::system::error_code ignored;
                                                   session->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                                   session->socket.close(ignored);
                                                   return;
                                               }
                                               ReadHeader(session);
                                           });
                     });
}
