#pragma once
// Handlers of both kinds with rules of their own, simple enough to check the listener's
// framing through them. Both reply through the harness as a real handler does.
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceZorProxy.h"
#include "clients/session/SessionInfo.h"

namespace listenertest {

class RecordingHandler : public interfaces::InterfaceZorProxy {
public:
    explicit RecordingHandler(interfaces::InterfaceConnectedClientsPool& sender) : sender_(sender) {}

    // When set, runs on the I/O thread after each answer is sent, before OnData returns.
    std::function<void()> afterReply;

    void OnDisconnect(unsigned clientId, std::shared_ptr<meta::SessionInfo>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++disconnects_[clientId];
        if (underway_[clientId] > 0) ++toldDuringACall_;
    }
    // The OnDisconnect calls that came while an OnData of the same client was under way.
    int ToldDuringACall() {
        std::lock_guard<std::mutex> lock(mutex_);
        return toldDuringACall_;
    }
    // The OnData calls under way now, of all clients.
    int CallsUnderway() {
        std::lock_guard<std::mutex> lock(mutex_);
        int calls = 0;
        for (const auto& [id, count] : underway_) calls += count;
        return calls;
    }
    std::map<unsigned, int> Disconnects() {
        std::lock_guard<std::mutex> lock(mutex_);
        return disconnects_;
    }
    // The result of every reply's SendToClient, in order.
    std::vector<bool> SendResults() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sendResults_;
    }

protected:
    // Marks an OnData call of the client as under way for its lifetime.
    class Call {
    public:
        Call(RecordingHandler& handler, unsigned clientId) : handler_(handler), clientId_(clientId) {
            std::lock_guard<std::mutex> lock(handler_.mutex_);
            ++handler_.underway_[clientId_];
        }
        ~Call() {
            std::lock_guard<std::mutex> lock(handler_.mutex_);
            --handler_.underway_[clientId_];
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        RecordingHandler& handler_;
        unsigned clientId_;
    };

    void Reply(unsigned clientId, const std::string& bytes) {
        const bool sent = sender_.SendToClient(
            clientId, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        std::lock_guard<std::mutex> lock(mutex_);
        sendResults_.push_back(sent);
    }

private:
    interfaces::InterfaceConnectedClientsPool& sender_;
    std::mutex mutex_;
    std::map<unsigned, int> disconnects_;
    std::vector<bool> sendResults_;
    std::map<unsigned, int> underway_;
    int toldDuringACall_ = 0;
};

// An 80-byte header: the body length at offset 4 and a command at offset 8, both 32-bit
// little-endian. Command 1 answers "P<total length>;", 2 throws, 3 answers with an 80-byte
// header and a body of the length at offset 12 (two sends, as a real reply), 4 stores the
// 8 bytes at offset 16 as the session's login text and client type 2, 5 calls `wait` (as an
// archive read from a slow server would wait) and then answers as 1 does, or, with a length at
// offset 12, first sends a reply of that length as 3 does and then waits.
class FakePacketHandler : public RecordingHandler {
public:
    using RecordingHandler::RecordingHandler;
    static constexpr std::size_t kHeader = 80;
    std::function<void()> wait;

    static std::string Header(std::uint32_t bodyLength, std::uint32_t command, std::uint32_t extra = 0) {
        std::string header(kHeader, '\0');
        const std::uint32_t magic = 0x00171196;
        std::memcpy(&header[0], &magic, 4);
        std::memcpy(&header[4], &bodyLength, 4);
        std::memcpy(&header[8], &command, 4);
        std::memcpy(&header[12], &extra, 4);
        return header;
    }

    std::size_t GetHeaderSize() override { return kHeader; }
    std::size_t OnData(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session, const std::uint8_t* data,
                       std::size_t length) override {
        std::uint32_t body = 0, command = 0, extra = 0;
        std::memcpy(&body, data + 4, 4);
        std::memcpy(&command, data + 8, 4);
        std::memcpy(&extra, data + 12, 4);
        if (length == kHeader && body > 0) return body;
        const Call call(*this, clientId);
        if (command == 2) throw std::runtime_error("handler fault");
        if (command == 5 && extra > 0) {
            Reply(clientId, Header(extra, 3));
            Reply(clientId, std::string(extra, 'b'));
            if (wait) wait();
        } else if (command == 5) {
            if (wait) wait();
            Reply(clientId, "P" + std::to_string(length) + ";");
        } else if (command == 3) {
            Reply(clientId, Header(extra, 3));
            Reply(clientId, std::string(extra, 'b'));
        } else if (command == 4) {
            std::unique_lock<std::shared_mutex> rights(session->rightsLock);
            session->loginText.assign(reinterpret_cast<const char*>(data + 16), 8);
            session->clientType = 2;
        } else {
            Reply(clientId, "P" + std::to_string(length) + ";");
        }
        if (afterReply) afterReply();
        return 0;
    }
};

// Text requests: a head alone asks for its "Content-Length"; the answer is
// "W<path>:<body><padding>;", the padding being `padding` dots. The path "/throw" throws,
// "/work" takes 20 ms (as an encode of a large picture may) and "/wait" calls `wait` before
// answering.
class FakeWebHandler : public RecordingHandler {
public:
    using RecordingHandler::RecordingHandler;
    std::size_t padding = 0;
    std::function<void()> wait;

    std::size_t GetHeaderSize() override { return 0; }
    std::size_t OnData(unsigned clientId, std::shared_ptr<meta::SessionInfo>&, const std::uint8_t* data,
                       std::size_t length) override {
        const std::string text(reinterpret_cast<const char*>(data), length);
        const std::size_t headEnd = text.find("\r\n\r\n") + 4;
        const std::size_t pathStart = text.find(' ') + 1;
        const std::string path = text.substr(pathStart, text.find(' ', pathStart) - pathStart);
        if (path == "/throw") throw std::runtime_error("handler fault");
        const Call call(*this, clientId);
        if (path == "/work") std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (path == "/wait" && wait) wait();
        std::size_t contentLength = 0;
        const std::size_t field = text.find("Content-Length: ");
        if (field != std::string::npos && field < headEnd) contentLength = std::stoul(text.substr(field + 16));
        if (length == headEnd && contentLength > 0) return contentLength;
        Reply(clientId, "W" + path + ":" + text.substr(headEnd) + std::string(padding, '.') + ";");
        if (afterReply) afterReply();
        return 0;
    }
};

}  // namespace listenertest
