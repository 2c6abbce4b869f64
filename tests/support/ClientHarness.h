#pragma once
// Plays the controller and the bridge around a real client listener on 127.0.0.1, for tests
// of the protocol handlers and of the listener itself.
//
// - The pool listens on five consecutive free ports (found again when a bind fails) with
//   the handler pair given to Start.
// - SendToClient finds the connection with FindClient under the table lock and queues on it;
//   DisconnectClient is the pool's.
// - SelectProxy: "GET " or "POST" picks the web handler, anything else the packet handler.
// - As the network monitor it records every connect, refusal and disconnect (Events,
//   WaitUntil) and refuses the addresses given to Block.
// - Helper() is a fake bridge: fixed users (AddUser), a camera renumbering from a small
//   table (SetRenumbering: {server camera, client number}) that FillSessionRights writes into
//   the session, RequestCamera calls recorded, GetCameraInfos scripted.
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

#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceNetworkMonitor.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/interfaces/InterfaceZorProxySelector.h"
#include "clients/listener/ConnectedClientsPool.h"

namespace testsupport {

struct HarnessUser {
    std::string password;
    bool allCameras = true;
    std::vector<int> clientCameras;  // the client numbers allowed when not allCameras
    int archive = 1;
    int tele = 1;
    int state = 1;
    int other = 1;
};

class FakeZorHelper : public interfaces::InterfaceZorHelper {
public:
    void AddUser(HarnessUser user);
    void SetRenumbering(std::vector<std::pair<int, int>> serverToClient);
    void SetCameraInfos(std::vector<CameraInfo> cameras);
    // Every RequestCamera so far: {camera, flag}.
    std::vector<std::pair<int, bool>> CameraRequests();

    std::vector<CameraInfo> GetCameraInfos() override;
    void RequestCamera(int camera, bool flag) override;
    bool FillSessionRights(std::string password, meta::SessionInfo* session) override;
    int GetPacketHeaderSize() override { return 80; }

private:
    std::mutex mutex_;
    std::vector<HarnessUser> users_;
    std::vector<std::pair<int, int>> renumbering_;
    std::vector<CameraInfo> cameras_;
    std::vector<std::pair<int, bool>> requests_;
};

class ClientHarness : public interfaces::InterfaceConnectedClientsPool,
                      public interfaces::InterfaceNetworkMonitor,
                      public interfaces::InterfaceZorProxySelector {
public:
    struct Event {
        enum Kind { Connected, Refused, Disconnected } kind;
        unsigned clientId;
        std::string ip;
        unsigned port;
    };

    ClientHarness() = default;
    ~ClientHarness();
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

    bool SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) override;
    bool SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) override;
    void DisconnectClient(unsigned clientId) override;
    bool IsIpAllowed(std::string ip) override;
    void OnClientConnected(unsigned clientId, std::string ip, unsigned port, bool allowed) override;
    void OnClientDisconnected(unsigned clientId, std::string ip, unsigned port) override;
    interfaces::InterfaceZorProxy* SelectProxy(const std::uint8_t* data, unsigned length) override;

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
