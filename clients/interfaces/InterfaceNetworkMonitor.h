#pragma once
// Told of every client connection; decides which addresses may connect.
#include <string>

namespace interfaces {

class InterfaceNetworkMonitor {
public:
    // False while the address is blocked.
    virtual bool IsIpAllowed(std::string ip) = 0;
    virtual void OnClientConnected(unsigned clientId, std::string ip, unsigned port, bool allowed) = 0;
    virtual void OnClientDisconnected(unsigned clientId, std::string ip, unsigned port) = 0;

protected:
    ~InterfaceNetworkMonitor() = default;
};

}  // namespace interfaces
