#pragma once
// Hands reply bytes to a client connection, and ends one; the protocol handlers and the
// stream serving reply through it, from inside their OnData or later from any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace interfaces {

class InterfaceConnectedClientsPool {
public:
    // True when the bytes were queued for that client.
    virtual bool SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) = 0;
    virtual bool SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) = 0;
    // Ends the client's connection; a client that has gone is passed over. A live stream
    // whose children died closes its viewers this way: their stream has no other end.
    virtual void DisconnectClient(unsigned clientId) = 0;

protected:
    ~InterfaceConnectedClientsPool() = default;
};

}  // namespace interfaces
