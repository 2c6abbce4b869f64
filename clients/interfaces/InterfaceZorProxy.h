#pragma once
// One client protocol, fed by each client connection with the messages it frames.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace meta {
class SessionInfo;
}

namespace interfaces {

class InterfaceZorProxy {
public:
    // Length of the fixed binary header; 0 means a text protocol.
    virtual std::size_t GetHeaderSize() = 0;
    // For a header (or text head) alone: the number of body bytes still to read, 0 when the
    // message was whole and has been handled. For a whole message the result is ignored.
    virtual std::size_t OnData(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session,
                               const std::uint8_t* data, std::size_t length) = 0;
    // The connection is closing. May come twice for one connection; the second does nothing.
    virtual void OnDisconnect(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session) = 0;

protected:
    ~InterfaceZorProxy() = default;
};

}  // namespace interfaces
