#pragma once
// A video server played from a script, for the protocol client's tests: it listens on
// 127.0.0.1 at a free port, frames each request by its total length, records it and answers
// with whatever bytes the test's responder gives, or with silence, or by closing.
#include <boost/asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "serverlink/protocol/PacketProtocol.h"

struct PeerRequest {
    zor::PacketHeader header;
    std::vector<std::uint8_t> payload;
};

struct PeerAnswer {
    enum class Then { KeepOpen, Close, Silent };
    std::vector<std::uint8_t> bytes;
    Then then = Then::KeepOpen;
};

// Reply bytes: the header (magic and command as given) followed by the parts.
std::vector<std::uint8_t> ReplyBytes(const zor::PacketHeader& header,
                                     std::initializer_list<std::vector<std::uint8_t>> parts = {});
// A bare header that answers `request`: same command, right magic, every other field zero.
zor::PacketHeader AnswerHeader(const PeerRequest& request);

class ScriptedPeer {
public:
    using Responder = std::function<PeerAnswer(const PeerRequest&)>;

    ScriptedPeer();
    ~ScriptedPeer();

    int Port() const { return port_; }
    void SetResponder(Responder responder);
    std::vector<PeerRequest> Requests() const;
    void ClearRequests();
    int Connections() const;

private:
    struct Session;
    void Accept();
    void ReadHeader(std::shared_ptr<Session> session);
    void ReadPayload(std::shared_ptr<Session> session);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    int port_ = 0;
    mutable std::mutex lock_;
    Responder responder_;
    std::vector<PeerRequest> requests_;
    int connections_ = 0;
    std::thread thread_;
};
