#pragma once
// A raw packet-protocol client for the test video server's tests: blocking calls, each
// bounded by a deadline.
#include "serverlink/protocol/PacketProtocol.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

class RawClient {
public:
    explicit RawClient(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) : timeout_(timeout) {}

    bool Connect(std::uint16_t port) {
        boost::system::error_code error;
        socket_.connect({boost::asio::ip::address_v4::loopback(), port}, error);
        return !error;
    }

    bool Send(const std::vector<std::uint8_t>& bytes) {
        return Run([&](auto done) { boost::asio::async_write(socket_, boost::asio::buffer(bytes), done); });
    }

    // Exactly n bytes, or nothing when the deadline passes or the peer closes first.
    std::optional<std::vector<std::uint8_t>> Receive(std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        if (n == 0) return bytes;
        if (!Run([&](auto done) { boost::asio::async_read(socket_, boost::asio::buffer(bytes), done); }))
            return std::nullopt;
        return bytes;
    }

    std::optional<zor::PacketHeader> ReceiveHeader() {
        const auto bytes = Receive(zor::kHeaderSize);
        if (!bytes) return std::nullopt;
        return zor::DecodeHeader(bytes->data(), bytes->size());
    }

    // True when the peer has closed the connection (end of stream) before the deadline.
    bool PeerClosed() {
        std::uint8_t byte = 0;
        boost::system::error_code result = boost::asio::error::would_block;
        boost::asio::async_read(socket_, boost::asio::buffer(&byte, 1),
                                [&](const boost::system::error_code& e, std::size_t) { result = e; });
        Drive(result);
        return result == boost::asio::error::eof || result == boost::asio::error::connection_reset;
    }

    void Close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

private:
    template <typename Start>
    bool Run(Start start) {
        boost::system::error_code result = boost::asio::error::would_block;
        start([&](const boost::system::error_code& e, std::size_t) { result = e; });
        Drive(result);
        return !result;
    }

    void Drive(boost::system::error_code& result) {
        io_.restart();
        io_.run_for(timeout_);
        if (result == boost::asio::error::would_block) {
            boost::system::error_code ignored;
            socket_.cancel(ignored);
            io_.restart();
            io_.run();
        }
    }

    std::chrono::milliseconds timeout_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_{io_};
};

// A request: the header with its total length, then the payload.
inline std::vector<std::uint8_t> MakeRequest(zor::PacketHeader header, const std::vector<std::uint8_t>& payload = {}) {
    header.totalLength = static_cast<std::uint32_t>(zor::kHeaderSize + payload.size());
    std::vector<std::uint8_t> bytes;
    zor::AppendHeader(bytes, header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace testsupport
