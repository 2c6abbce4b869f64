#pragma once
// Told when the list of video servers or their states changed.

namespace interfaces {

class InterfaceYetAnotherUsefulInterface {
public:
    virtual void NotifyServersChanged() = 0;

protected:
    ~InterfaceYetAnotherUsefulInterface() = default;
};

}  // namespace interfaces
