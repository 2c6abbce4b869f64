#pragma once
// Picks the protocol of a connection from the first bytes its client sent.
#include <cstdint>

#include "clients/interfaces/InterfaceZorProxy.h"

namespace interfaces {

class InterfaceZorProxySelector {
public:
    // The protocol that serves the connection, or null.
    virtual InterfaceZorProxy* SelectProxy(const std::uint8_t* data, unsigned length) = 0;

protected:
    ~InterfaceZorProxySelector() = default;
};

}  // namespace interfaces
