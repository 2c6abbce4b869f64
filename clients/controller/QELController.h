#pragma once
// The hub of the client services: owns the bridge to the video servers, the client listener
// and the socket-policy service, holds the settings the client side reads at run time, and
// answers the callbacks of the listener, the handlers and the bridge.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/bridge/ZorHelper.h"
#include "clients/controller/ServerConnector.h"
#include "clients/interfaces/InterfaceAccessControl.h"
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceMainView.h"
#include "clients/interfaces/InterfaceNetworkMonitor.h"
#include "clients/interfaces/InterfaceYetAnotherUsefulInterface.h"
#include "clients/listener/ConnectedClientsPool.h"
#include "clients/listener/ListenerOptions.h"
#include "clients/policy/PolicyServer.h"
#include "common/SettingsRecords.h"

namespace timing {
class Clock;
}

namespace controller {

class QELController : public interfaces::InterfaceConnectedClientsPool,
                      public interfaces::InterfaceAccessControl,
                      public interfaces::InterfaceNetworkMonitor,
                      public interfaces::InterfaceYetAnotherUsefulInterface {
public:
    static constexpr int kDefaultClientPort = 5005;

    // Seams for tests; the defaults are the running program's.
    struct Options {
        QEL::ListenerOptions listener;
        PolicyServer::Options policy;
        std::string policyFile;  // empty: crossdomain.xml in the program's folder
        zor_stuff::ZorHelper::Options helper;
        const timing::Clock* clock = nullptr;  // none: the system clock
    };

    // The first of the five client ports as read: the listener needs port .. port + 4, all
    // within 129..65535.
    static bool IsUsableClientPort(long long port);

    explicit QELController(interfaces::InterfaceMainView* view);
    QELController(interfaces::InterfaceMainView* view, Options options);
    ~QELController();
    QELController(const QELController&) = delete;
    QELController& operator=(const QELController&) = delete;

    void ApplyAppSettings();
    void ApplyZorSettings();
    void ApplyCameraSettings();
    void BlockClient(unsigned clientId, double days);
    // True while a server list applied last connects or waits to.
    bool ConnectingServers() { return connector.Busy(); }
    std::shared_ptr<QEL::ConnectedClientsPool> GetClientPool();
    zor_stuff::ZorHelper& GetHelper() { return helper; }
    PolicyServer& GetPolicyServer() { return policy; }

    bool SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) override;
    bool SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) override;
    void DisconnectClient(unsigned clientId) override;
    bool CheckUser(std::string accessCode, bool& allCameras, std::vector<int>& cameras, int& archive, int& tele,
                   int& state, int& other) override;
    bool GetCameraMapping(std::vector<interfaces::CameraMappingEntry>& mapping) override;
    bool IsIpAllowed(std::string ip) override;
    void OnClientConnected(unsigned clientId, std::string ip, unsigned port, bool allowed) override;
    void OnClientDisconnected(unsigned clientId, std::string ip, unsigned port) override;
    void NotifyServersChanged() override;

private:
    double Now() const;
    // The new pool becomes current and the one it replaces is stopped; false (and a log
    // line) when it cannot be built.
    bool StartPool(int port);
    // Stops a pool that is no longer current. Its clients are dropped without a disconnect
    // line each, so the window is told to draw its clients list again.
    void DropPool(std::shared_ptr<QEL::ConnectedClientsPool> old);
    std::shared_ptr<QEL::ConnectedClientsPool> TakePool();
    // The connector's worker: the registry rebuilt from the list and every server connected.
    void ConnectServers(const std::vector<ServerSettingsEntry>& list);

    interfaces::InterfaceMainView* view;
    const timing::Clock* clock;
    QEL::ListenerOptions listenerOptions;
    std::mutex settingsLock;
    std::vector<BlockEntry> blocks;
    int clientPort = kDefaultClientPort;
    UserSettings users;
    std::vector<ServerSettingsEntry> servers;
    CameraMappingSettings cameraMapping;
    // Before helper, so destroyed after it: the streaming threads send through
    // SendToClient, which locks poolLock, until the helper's destruction has joined them.
    std::mutex poolLock;
    std::shared_ptr<QEL::ConnectedClientsPool> pool;
    zor_stuff::ZorHelper helper;
    PolicyServer policy;
    // Last, so that it is built after and stopped before everything its worker uses.
    ServerConnector connector;
};

}  // namespace controller
