#pragma once
// The main window as the controller sees it. Both operations only post a message to the
// window, so they may be called from any thread and never wait for the GUI.

namespace interfaces {

class InterfaceMainView {
public:
    virtual void ClientsChanged() = 0;
    virtual void ServersChanged() = 0;

protected:
    ~InterfaceMainView() = default;
};

}  // namespace interfaces
