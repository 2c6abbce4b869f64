#pragma once
// The test video server: the server side of the packet protocol on 127.0.0.1, one object on
// its own I/O thread, for tests and for trying the system by hand. Several instances run
// side by side with their own camera ranges.
#include "common/Clock.h"
#include "serverlink/protocol/PacketProtocol.h"
#include "tools/testserver/Scenario.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testserver {

struct ServerOptions {
    std::uint16_t port = 0;  // 0: the system picks a free port
    std::string password;
    int firstCamera = 0;  // 0-based camera index
    int cameraCount = 4;
    std::string fixturesFolder;  // holds video/ with the coded-video fixtures
    std::string jpegFolder;      // optional: JPEGs sent in place of generated pictures
    const timing::Clock* clock = nullptr;  // none: the system clock
    double frameSeconds = 0.2;      // live JPEG pictures change this often
    double archiveStepSeconds = 1.0;
    long archiveFrames = 120;  // per camera, ending at the start time
    std::chrono::milliseconds writeTimeout{10000};  // a client that stops reading is dropped
    std::chrono::milliseconds partialRequestTimeout{10000};  // and one that stops in mid-request
    std::uint32_t maxRequestLength = zor::kMaxRequestLength;
    // Above 0: every reply goes out one byte at a time at this many bytes a second, as from a
    // server that trickles (the scenario's switch starts from this and may be changed later).
    long trickleBytesPerSecond = 0;
    // Called on the I/O thread once a reply cut by Fault::StallMidPart has been written.
    std::function<void(std::uint16_t command)> onStall;
};

struct RecordedRequest {
    int connection;  // 1 for the first accepted connection, and so on
    zor::PacketHeader header;
    std::vector<std::uint8_t> payload;
};

class TestVideoServer {
public:
    explicit TestVideoServer(ServerOptions options);
    ~TestVideoServer();
    TestVideoServer(const TestVideoServer&) = delete;
    TestVideoServer& operator=(const TestVideoServer&) = delete;

    // Binds 127.0.0.1 and starts the I/O thread; false when the port cannot be bound.
    bool Start();
    // Closes every connection and joins the thread; idempotent.
    void Stop();
    std::uint16_t Port() const;

    Scenario& GetScenario();

    // Refused connections: nothing listens on the port until switched back.
    bool SetRefuseConnections(bool refuse);
    // Dropped connections: new connections are accepted and closed at once.
    void SetDropNewConnections(bool drop);
    // Closes every open connection.
    bool DropConnections();
    int AcceptedConnections() const;

    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();
    // Waits until done(requests) holds; false at the time-out.
    bool WaitForRequests(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                         std::chrono::milliseconds timeout) const;
    // Waits until `count` requests of a command have arrived.
    bool WaitForCommand(std::uint16_t command, std::size_t count, std::chrono::milliseconds timeout) const;

    struct Core;

private:
    friend class ServerConnection;
    void Accept();
    void CloseConnections();
    bool RunOnIoThread(const std::function<bool()>& work);
    void Record(int connection, const zor::PacketHeader& header, const std::uint8_t* payload, std::size_t size);

    std::unique_ptr<Core> core_;
    mutable std::mutex requestsMutex_;
    mutable std::condition_variable requestsChanged_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace testserver
