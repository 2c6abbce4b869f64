#pragma once
// A TCP peer on 127.0.0.1 for tests of outgoing connections: listens on a port of its own
// choosing and makes blocking calls, each bounded by a deadline.
#include "tests/support/WaitScale.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackPeer {
public:
    // `receiveBuffer` > 0 makes the accepted connections' windows small, so that a peer
    // that never reads holds back the sender quickly.
    explicit LoopbackPeer(int receiveBuffer = 0, std::uint16_t port = 0) : acceptor_(io_) {
        const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
        if (receiveBuffer > 0) acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
        acceptor_.bind(endpoint);
        acceptor_.listen();
    }

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

    // Takes the next connection in place of the current one.
    bool Accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        Close();
        boost::system::error_code result = boost::asio::error::would_block;
        acceptor_.async_accept(socket_, [&](const boost::system::error_code& e) { result = e; });
        Drive(result, Scaled(timeout), acceptor_);
        return !result;
    }

    // Exactly n bytes, or nothing when the deadline passes or the connection ends first.
    std::optional<std::string> Receive(std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::string bytes(n, '\0');
        boost::system::error_code result = boost::asio::error::would_block;
        boost::asio::async_read(socket_, boost::asio::buffer(bytes.data(), n),
                                [&](const boost::system::error_code& e, std::size_t) { result = e; });
        Drive(result, Scaled(timeout), socket_);
        if (result) return std::nullopt;
        return bytes;
    }

    bool Send(const std::string& bytes) {
        boost::system::error_code error;
        boost::asio::write(socket_, boost::asio::buffer(bytes), error);
        return !error;
    }

    // Ends the connection with a reset instead of an orderly close.
    void Reset() {
        boost::system::error_code ignored;
        socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
        socket_.close(ignored);
    }

    void Close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

private:
    template <typename Object>
    void Drive(boost::system::error_code& result, std::chrono::milliseconds timeout, Object& object) {
        io_.restart();
        io_.run_for(timeout);
        if (result == boost::asio::error::would_block) {
            boost::system::error_code ignored;
            object.cancel(ignored);
            io_.restart();
            io_.run();
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::socket socket_{io_};
};

// Polls `condition` until it holds or `timeout` (times the wait scale) passes.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(timeout);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll step, not a wait for the condition
    }
    return true;
}

}  // namespace testsupport
