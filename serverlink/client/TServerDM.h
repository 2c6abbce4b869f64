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

#include <vector>

#include "platform/BlockingSocket.h"
#include "platform/WaitCancel.h"
#include "common/ReplyBuffer.h"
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

    // Held through a whole exchange on this connection (request, reply header and every
    // part), so that requests to one server keep their order and each reply is read whole
    // by the one who asked, while other servers' exchanges go on. The fields below are
    // guarded by it unless noted.
    std::unique_lock<std::mutex> HoldExchange() { return std::unique_lock<std::mutex>(exchangeLock_); }

    // Set by the open call (with the table lock and this lock held), read by the client
    // functions.
    double openTime = 0;
    std::uint32_t receivedBytes = 0;
    int trafficLimit = 0;
    int port = 0;
    std::string host;
    std::string address;
    int streamWord = 0;
    std::uint16_t protocolWord = 0;
    std::uint16_t requestedProtocolWord = 0;
    // What one exchange needs of its own: the request as sent, the reply header, room for
    // record blocks and masks, and the live-picture data whose address the caller gets
    // (valid until the next live-picture call to this server).
    std::vector<std::uint8_t> sendBuffer;
    zor::PacketHeader replyHeader;
    std::vector<std::uint8_t> scratch;
    utils::ReplyBuffer frameData;
    // Guarded by the client's archive lock instead, since a read weighs every server's
    // position at once; written only with this connection held as well.
    double archiveTimes[zor::kArchiveTypeCount]{};
    std::uint8_t archiveDataFlags[zor::kArchiveTypeCount]{};

    // The last login's server data; readable at any time, since finding a camera's server
    // looks at every connection, busy or not.
    zor::TServerData ServerData() const;
    void SetServerData(const zor::TServerData& data);

    int State() const { return state_.load(); }
    void SetState(int state) { state_.store(state); }
    bool IsConnecting() const { return connecting_.load(); }
    // Whether a login has been answered whole on this connection; readable at any time, so
    // that a request to every server can pass over, without waiting, a connection still busy
    // with its first exchanges. Set with the exchange held; a new connection starts without.
    bool LoggedIn() const { return loggedIn_.load(); }
    void SetLoggedIn() { loggedIn_.store(true); }
    // Set by whoever loads the server's information through its connection, for as long as
    // the load lasts; such requests to every server pass it over too. Any thread.
    bool IsLoading() const { return loading_.load(); }
    void SetLoading(bool loading) { loading_.store(loading); }

    // Closes the connection and starts a connect worker. Not with the exchange held.
    void Connect();
    // Replaces the connection with one connected elsewhere; state 3. Not with the exchange held.
    void Adopt(platform::BlockingSocket connected);
    // Cancels a pending exchange, waits for a running connect worker, then closes the
    // socket; state 0. Not with the exchange held.
    void Disconnect();
    // Ends a pending exchange or connect at once from any thread: the socket is shut down
    // and the connect worker's wait cut short, so a wait for the peer returns now instead of
    // at its time-out. The connection is not usable afterwards until it is connected again.
    void Cancel();

    // An exchange whose reply has begun fails as a time-out, as with a server that says
    // nothing, once fewer than this many bytes have come in a stretch of the time-out: a
    // server that trickles its reply holds its connection no longer than a silent one, while
    // a slow but steady link (2 KiB/s and more) keeps its exchange however large the reply.
    static constexpr std::size_t kLowSpeedBytes = 1024;

    // With the exchange held: the whole request of a new exchange; the state follows the
    // outcome. The wait for the first byte of the reply is then one wait of the time-out.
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

    // Lock order: the exchange lock, then the socket lock; the data lock is innermost.
    std::mutex exchangeLock_;
    std::atomic<int> state_{zor::kSocketIdle};
    std::atomic<bool> connecting_{false};
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> loading_{false};
    std::thread worker_;
    // Set by Cancel, cleared by Connect before it starts the next worker.
    platform::WaitCancel connectCancel_;
    // Guards which socket this is (opened, handed over, closed), so that Cancel can reach
    // it from another thread; sends and receives run under the exchange lock alone, and
    // whoever replaces or closes the socket holds both.
    std::mutex socketLock_;
    platform::BlockingSocket socket_;
    // Of the exchange in progress (guarded by the exchange lock); none before the first.
    platform::LowSpeedLimit pace_;
    mutable std::mutex dataLock_;
    zor::TServerData serverData_{};
};

}  // namespace zorclient
