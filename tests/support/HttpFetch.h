#pragma once
// A plain HTTP exchange with a server on 127.0.0.1: the request goes out as given and the
// answer is read until the server closes or the deadline passes.
#include "tests/support/LoopbackClient.h"

#include <boost/asio.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>
#include <string>

namespace testsupport {

inline bool CanConnect(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    return !error;
}

// Everything received, head included; `closed` tells whether the server ended it.
// `onData` sees what has come so far after each read.
inline std::string Fetch(std::uint16_t port, const std::string& request, std::chrono::milliseconds timeout,
                         bool* closed = nullptr, const std::function<void(const std::string&)>& onData = {}) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    std::string received;
    bool ended = false;
    boost::system::error_code error;
    socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    if (!error) {
        boost::asio::write(socket, boost::asio::buffer(request), error);
        std::vector<char> chunk(65536);
        std::function<void()> read = [&] {
            socket.async_read_some(boost::asio::buffer(chunk), [&](const boost::system::error_code& e, std::size_t n) {
                received.append(chunk.data(), n);
                if (onData) onData(received);
                if (e) {
                    ended = true;
                    return;
                }
                read();
            });
        };
        read();
        io.run_for(timeout);
        socket.close(error);
    }
    if (closed) *closed = ended;
    return received;
}

inline std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// One request on a kept-alive connection and its reply, read to its Content-Length; what
// came when the wait ended first.
inline std::string Exchange(LoopbackClient& client, const std::string& request, std::chrono::milliseconds wait) {
    if (!client.Send(request)) return {};
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = client.Read(1, wait);
        if (byte.empty()) return reply;
        reply += byte;
    }
    const std::size_t at = reply.find("\r\nContent-Length: ");
    if (at != std::string::npos) reply += client.Read(std::strtoul(reply.c_str() + at + 18, nullptr, 10), wait);
    return reply;
}

}  // namespace testsupport
