/*
 * Implements the harness: Start builds the listener pool on a free run of ports with the harness
 * passed to it twice, the pool's connect and disconnect callbacks append Events under one mutex
 * and wake waiters through a condition variable, and Deliver and End forward to the pool. Events,
 * Count, WaitUntil and WaitForConnects all read that one list, so a test sees connects, refusals
 * and disconnects in the order they were recorded.
 */
#include "tests/support/ClientHarness.h"

#include <algorithm>
#include <cstring>

#include "tests/support/FreePorts.h"
#include "tests/support/WaitScale.h"

namespace testsupport {

ClientHarness::~ClientHarness() { Stop(); }

void ClientHarness::Start(interfaces::InterfaceZorProxy* packet, interfaces::InterfaceZorProxy* web,
                          QEL::ListenerOptions options) {
    packet_ = packet;
    web_ = web;
    // Any bind address the caller passed is overwritten.
    options.bindAddress = "127.0.0.1";
    // WithFreePorts picks a new run of ports and tries again when the constructor fails with a
    // "bind" error.
    pool_ = WithFreePorts([&](int port) {
        return std::make_unique<QEL::ConnectedClientsPool>(this, this, port, options);
    });
}

void ClientHarness::Stop() {
    if (pool_) pool_->Stop();
}

void ClientHarness::Block(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.insert(ip);
}

void ClientHarness::Unblock(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.erase(ip);
}

std::vector<ClientHarness::Event> ClientHarness::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

bool ClientHarness::WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                              std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs under mutex_, so `done` must not call Events or anything else that locks
    // it.
    return changed_.wait_for(lock, Scaled(wait), [&] { return done(events_); });
}

bool ClientHarness::WaitForConnects(std::size_t count, unsigned* lastId) {
    std::vector<Event> connects;
    const bool reached = WaitUntil([&](const std::vector<Event>& events) {
        // The list is rebuilt on every wake, so it always matches the current events; refusals
        // count as connects too.
        connects.clear();
        for (const auto& event : events)
            if (event.kind != Event::Disconnected) connects.push_back(event);
        return connects.size() >= count;
    });
    if (reached && lastId) *lastId = connects.back().clientId;
    return reached;
}

std::size_t ClientHarness::Count(Event::Kind kind) {
    const auto events = Events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const Event& event) { return event.kind == kind; }));
}

bool ClientHarness::Deliver(unsigned clientId, const std::uint8_t* data, std::size_t length) {
    if (!pool_) return false;
    // The pool's table lock is held from the lookup through the send, so the client cannot be
    // removed between them.
    std::lock_guard<std::mutex> lock(pool_->TableLock());
    const auto client = pool_->FindClient(clientId);
    return client && client->Send(data, length);
}

void ClientHarness::End(unsigned clientId) {
    if (pool_) pool_->DisconnectClient(clientId);
}

bool ClientHarness::IsIpAllowed(std::string ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_.count(ip) == 0;
}

void ClientHarness::OnClientConnected(unsigned clientId, std::string ip, unsigned port, bool allowed) {
    Record({allowed ? Event::Connected : Event::Refused, clientId, std::move(ip), port});
}

void ClientHarness::OnClientDisconnected(unsigned clientId, std::string ip, unsigned port) {
    Record({Event::Disconnected, clientId, std::move(ip), port});
}

void ClientHarness::Record(Event event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    changed_.notify_all();
}

interfaces::InterfaceZorProxy* ClientHarness::SelectProxy(const std::uint8_t* data, unsigned length) {
    // The length check comes first, so memcmp never reads past a shorter buffer.
    if (length >= 4 && (std::memcmp(data, "GET ", 4) == 0 || std::memcmp(data, "POST", 4) == 0)) return web_;
    return packet_;
}

}  // namespace testsupport
