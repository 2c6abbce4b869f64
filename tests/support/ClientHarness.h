#pragma once
// Plays the controller and the bridge around a real client listener on 127.0.0.1, for tests
// of the protocol handlers and of the listener itself.
//
// - The pool listens on five consecutive free ports (found again when a bind fails) with
//   the handler pair given to Start.
// - As the recording pool it records the disconnects asked for but keeps none of the bytes:
//   a send finds the connection with FindClient under the table lock and queues on it, a
//   disconnect is the pool's.
// - SelectProxy: "GET " or "POST" picks the web handler, anything else the packet handler.
// - As the network monitor it records every connect, refusal and disconnect (Events,
//   WaitUntil) and refuses the addresses given to Block.
// - Helper() is the fake bridge (tests/support/FakeZorHelper.h).
// Stop the harness before its handlers are destroyed: stopping calls their OnDisconnect.
// Test programs link vantrel_clientharness.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clients/interfaces/InterfaceNetworkMonitor.h"
#include "clients/interfaces/InterfaceZorProxySelector.h"
#include "clients/listener/ConnectedClientsPool.h"
#include "tests/support/FakeZorHelper.h"
#include "tests/support/RecordingClientsPool.h"

namespace testsupport {

class ClientHarness : public RecordingClientsPool,
                      public interfaces::InterfaceNetworkMonitor,
                      public interfaces::InterfaceZorProxySelector {
public:
    struct Event {
        enum Kind { Connected, Refused, Disconnected } kind;
        unsigned clientId;
        std::string ip;
        unsigned port;
    };

    ClientHarness() : RecordingClientsPool(false) {}
    ~ClientHarness() override;
    ClientHarness(const ClientHarness&) = delete;
    ClientHarness& operator=(const ClientHarness&) = delete;

    // Handlers are made after the harness (it is their sender), so the pool starts here;
    // the bind address is always 127.0.0.1.
    void Start(interfaces::InterfaceZorProxy* packet, interfaces::InterfaceZorProxy* web,
               QEL::ListenerOptions options = {});
    void Stop();
    int Port() const { return pool_->GetPort(); }
    QEL::ConnectedClientsPool& Pool() { return *pool_; }
    FakeZorHelper& Helper() { return helper_; }

    void Block(const std::string& ip);
    void Unblock(const std::string& ip);
    std::vector<Event> Events();
    // Waits until `done(events)` holds; false when `wait` passes first.
    bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(5000));
    // The id of the newest connect or refusal once there are `count` of them.
    bool WaitForConnects(std::size_t count, unsigned* lastId = nullptr);
    std::size_t Count(Event::Kind kind);

    bool IsIpAllowed(std::string ip) override;
    void OnClientConnected(unsigned clientId, std::string ip, unsigned port, bool allowed) override;
    void OnClientDisconnected(unsigned clientId, std::string ip, unsigned port) override;
    interfaces::InterfaceZorProxy* SelectProxy(const std::uint8_t* data, unsigned length) override;

protected:
    bool Deliver(unsigned clientId, const std::uint8_t* data, std::size_t length) override;
    void End(unsigned clientId) override;

private:
    void Record(Event event);

    FakeZorHelper helper_;
    interfaces::InterfaceZorProxy* packet_ = nullptr;
    interfaces::InterfaceZorProxy* web_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::set<std::string> blocked_;
    std::unique_ptr<QEL::ConnectedClientsPool> pool_;
};

}  // namespace testsupport
