#pragma once
// One video server of the protocol client: where it is, what it reported at login, its
// archive read positions, and the connection with its connect worker.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/BlockingSocket.h"
#include "serverlink/protocol/PacketProtocol.h"

namespace zorclient {

int StateFromSocketResult(const platform::SocketResult& result);

class TServerDM {
public:
    TServerDM() = default;
    ~TServerDM();
    TServerDM(const TServerDM&) = delete;
    TServerDM& operator=(const TServerDM&) = delete;

    // How long connecting and each wait of an exchange may last; one setting for all
    // servers (10 s unless changed).
    static void SetTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds Timeout();

    // Set by the open call, read by the client functions; all under the client lock.
    double openTime = 0;
    std::uint32_t receivedBytes = 0;
    int trafficLimit = 0;
    int port = 0;
    std::string host;
    std::string address;
    int streamWord = 0;
    zor::TServerData serverData{};
    double archiveTimes[zor::kArchiveTypeCount]{};
    std::uint8_t archiveDataFlags[zor::kArchiveTypeCount]{};
    std::uint16_t protocolWord = 0;
    std::uint16_t requestedProtocolWord = 0;

    int State() const { return state_.load(); }
    void SetState(int state) { state_.store(state); }
    bool IsConnecting() const { return connecting_.load(); }

    // Closes the connection and starts a connect worker.
    void Connect();
    // Replaces the connection with one connected elsewhere; state 3.
    void Adopt(platform::BlockingSocket connected);
    // Waits for a running connect worker, then closes the socket; state 0.
    void Disconnect();

    // The whole request; the state follows the outcome.
    bool Send(const std::uint8_t* data, std::size_t size);
    // Exactly `size` bytes (zeroed first); fails at once when size is 0.
    bool Receive(std::uint8_t* data, std::size_t size);
    // Reads `size` bytes and throws them away.
    bool Drop(std::size_t size);

    // The reply cannot be followed (foreign bytes, an impossible length): whatever else is
    // on the way must never be read as the answer to a later request, and the connection
    // must be repairable.
    void Break();

private:
    void ConnectWorker(std::string name, int port, std::chrono::milliseconds timeout);
    void JoinWorker();
    void SetStateFromError(const platform::SocketResult& result);

    std::atomic<int> state_{zor::kSocketIdle};
    std::atomic<bool> connecting_{false};
    std::thread worker_;
    // The worker hands its connected socket over under this lock.
    std::mutex socketLock_;
    platform::BlockingSocket socket_;
};

}  // namespace zorclient
