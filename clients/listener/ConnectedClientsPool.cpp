#include "clients/listener/ConnectedClientsPool.h"

#include <algorithm>
#include <boost/asio/socket_base.hpp>
#include <chrono>
#include <boost/system/system_error.hpp>
#include <shared_mutex>
#include <unistd.h>

#include "clients/session/SessionInfo.h"
#include "common/EventLog.h"
#include "platform/OpenFileLimit.h"

namespace QEL {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Process-wide, so ids are never reused, also across pools; a refused connection uses one.
std::atomic<std::uint32_t> lastClientId{0};

[[noreturn]] void Fail(const error_code& error, const char* step) { throw boost::system::system_error(error, step); }

}  // namespace

ConnectedClientsPool::ConnectedClientsPool(interfaces::InterfaceZorProxySelector* selector,
                                           interfaces::InterfaceNetworkMonitor* monitor, int port,
                                           ListenerOptions options)
    : selector_(selector),
      monitor_(monitor),
      options_(std::move(options)),
      port_(port) {
    // Port 0, or a run that wraps past 65535 onto it, would listen where the system picks.
    if (port < 1 || port > 65535 - (kPortCount - 1)) Fail(asio::error::invalid_argument, "bind");
    for (int k = 0; k < kIoThreads; ++k) io_.push_back(std::make_unique<Context>(1));
    acceptors_.reserve(kPortCount);
    for (int k = 0; k < kPortCount; ++k) OpenAcceptor(k);
    for (int k = 0; k < kPortCount; ++k) {
        retryTimers_.emplace_back(io_[k % kIoThreads]->context);
        accepting_.emplace_back(io_[k % kIoThreads]->context);
    }
    try {
        for (auto& io : io_) ioThreads_.emplace_back([context = &io->context] { context->run(); });
        for (int k = 0; k < kIoThreads; ++k) ioThreads_.emplace_back([this] { handlers_.context.run(); });
    } catch (...) {
        StopContexts();
        for (auto& thread : ioThreads_) thread.join();
        throw;
    }
    running_ = true;
    for (int k = 0; k < kPortCount; ++k) StartAccept(k);
}

ConnectedClientsPool::~ConnectedClientsPool() {
    Stop();
    std::lock_guard<std::mutex> lock(tableLock_);
    clients_.clear();
}

void ConnectedClientsPool::OpenAcceptor(int k) {
    error_code error;
    const auto address = asio::ip::make_address_v4(options_.bindAddress, error);
    if (error) Fail(error, "bind");
    acceptors_.emplace_back(io_[k % kIoThreads]->context);
    tcp::acceptor& acceptor = acceptors_.back();
    // On Linux this only lets a port in TIME_WAIT be bound again; a listening one still fails.
    if (acceptor.open(tcp::v4(), error)) Fail(error, "open");
    if (acceptor.set_option(asio::socket_base::reuse_address(true), error)) Fail(error, "set_option");
    if (acceptor.bind(tcp::endpoint(address, static_cast<unsigned short>(port_ + k)), error)) Fail(error, "bind");
    if (acceptor.listen(asio::socket_base::max_listen_connections, error)) Fail(error, "listen");
}

void ConnectedClientsPool::StartAccept(int k) {
    acceptors_[k].async_accept(accepting_[k], [this, k](const error_code& error) { OnAccept(k, error); });
}

void ConnectedClientsPool::OnAccept(int k, const error_code& error) {
    if (error == asio::error::operation_aborted) return;
    if (error) {
        // Typically descriptors are short: try again a little later rather than give up the
        // port or spin.
        retryTimers_[k].expires_after(options_.acceptRetry);
        retryTimers_[k].async_wait([this, k](const error_code& waitError) {
            if (!waitError) StartAccept(k);
        });
        return;
    }
    if (!RoomForAnother()) {
        error_code ignored;
        accepting_[k].close(ignored);
        return StartAccept(k);
    }
    auto client = std::make_shared<ConnectedClient>(NextIoContext(), handlers_.context, selector_, this, options_);
    error_code moveError;
    const auto descriptor = accepting_[k].release(moveError);
    if (moveError) {
        accepting_[k].close(moveError);
        return StartAccept(k);
    }
    if (client->Socket().assign(tcp::v4(), descriptor, moveError)) {
        ::close(descriptor);
        return StartAccept(k);
    }
    const unsigned clientId = ++lastClientId;
    error_code peerError;
    const tcp::endpoint peer = client->Socket().remote_endpoint(peerError);
    if (peerError) {
        // The peer reset right after the accept: there is nobody to serve or report.
        client->Socket().close(peerError);
        return StartAccept(k);
    }
    const std::string ip = peer.address().to_string();
    const unsigned port = peer.port();
    const bool allowed = monitor_->IsIpAllowed(ip);
    if (allowed) {
        client->SetPeer(clientId, ip, port);
        // Handlers send a reply's header and body apart: under Nagle's rule the body would
        // wait for the peer to acknowledge the header, which it delays by up to 40 ms.
        error_code optionError;
        client->Socket().set_option(tcp::no_delay(true), optionError);
        {
            std::lock_guard<std::mutex> lock(tableLock_);
            // Accepts finish on different threads in any order.
            clients_.insert(LowerBound(clientId), Entry{clientId, client});
        }
    } else {
        error_code ignored;
        client->Socket().close(ignored);
    }
    // Before the first read, so that a disconnect can never be reported before the connect.
    monitor_->OnClientConnected(clientId, ip, port, allowed);
    if (allowed) client->Start();
    StartAccept(k);
}

asio::io_context& ConnectedClientsPool::NextIoContext() {
    return io_[nextIo_.fetch_add(1, std::memory_order_relaxed) % io_.size()]->context;
}

void ConnectedClientsPool::StopContexts() {
    for (auto& io : io_) io->context.stop();
    handlers_.context.stop();
}

bool ConnectedClientsPool::RoomForAnother() {
    // Counting walks every open descriptor: it is done again only after as many accepts as
    // could take half of the room left beyond the reserve (at most 64), so that the rest of
    // the program may open as many meanwhile.
    constexpr long kMostUncounted = 64;
    std::lock_guard<std::mutex> lock(reserveLock_);
    if (uncounted_ > 0) {
        --uncounted_;
        return true;
    }
    const long free = platform::FreeDescriptors();
    // Where the descriptors cannot be counted, nothing is refused for want of them.
    const bool room = free < 0 || free >= options_.descriptorReserve;
    // Said once a minute at most: a flood at the edge of the reserve comes and goes with every
    // connection.
    const auto now = std::chrono::steady_clock::now();
    if (!room && (!refusedYet_ || now - lastRefusalSaid_ >= std::chrono::minutes(1))) {
        refusedYet_ = true;
        lastRefusalSaid_ = now;
        PrintLog(2, "Открытых файлов почти предел (свободно %ld): новые подключения клиентов закрываются.", free);
    }
    if (room) uncounted_ = free < 0 ? kMostUncounted : std::min((free - options_.descriptorReserve) / 2, kMostUncounted);
    return room;
}

void ConnectedClientsPool::Stop() {
    if (!running_.exchange(false)) return;
    StopContexts();
    for (auto& thread : ioThreads_) thread.join();
    ioThreads_.clear();
    // A sender may hold its copy of the pool a while longer: the ports are let go now, so
    // that a new pool can listen on them at once.
    error_code ignored;
    for (auto& acceptor : acceptors_) acceptor.close(ignored);
    std::vector<Entry> remaining;
    {
        std::lock_guard<std::mutex> lock(tableLock_);
        remaining = clients_;
    }
    for (const auto& entry : remaining) entry.second->NotifyPoolStopped();
}

std::vector<ConnectedClientsPool::Entry>::iterator ConnectedClientsPool::LowerBound(unsigned clientId) {
    return std::lower_bound(clients_.begin(), clients_.end(), clientId,
                            [](const Entry& entry, unsigned id) { return entry.first < id; });
}

std::vector<ConnectedClientsPool::Entry>::iterator ConnectedClientsPool::Locate(unsigned clientId) {
    const auto at = LowerBound(clientId);
    return at != clients_.end() && at->first == clientId ? at : clients_.end();
}

std::shared_ptr<ConnectedClient> ConnectedClientsPool::FindClient(unsigned clientId) {
    const auto at = Locate(clientId);
    return at == clients_.end() ? nullptr : at->second;
}

std::vector<ClientInfo> ConnectedClientsPool::GetClients() {
    std::vector<ClientInfo> rows;
    std::lock_guard<std::mutex> lock(tableLock_);
    rows.reserve(clients_.size());
    for (const auto& [id, client] : clients_) {
        ClientInfo row;
        row.ip = client->Ip();
        row.port = static_cast<int>(client->Port());
        row.clientId = static_cast<int>(id);
        const auto& session = *client->Session();
        std::shared_lock<std::shared_mutex> rights(session.rightsLock);
        row.loginText = session.loginText;
        row.clientType = session.clientType;
        rows.push_back(std::move(row));
    }
    return rows;
}

void ConnectedClientsPool::DisconnectClient(unsigned clientId) {
    std::lock_guard<std::mutex> lock(tableLock_);
    const auto at = Locate(clientId);
    if (at != clients_.end()) at->second->Shutdown();
}

void ConnectedClientsPool::RemoveClient(unsigned clientId) {
    std::string ip;
    unsigned port = 0;
    {
        std::lock_guard<std::mutex> lock(tableLock_);
        const auto at = Locate(clientId);
        if (at == clients_.end()) return;
        ip = at->second->Ip();
        port = at->second->Port();
        clients_.erase(at);
    }
    monitor_->OnClientDisconnected(clientId, ip, port);
}

}  // namespace QEL
