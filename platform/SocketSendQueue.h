#pragma once
// What the system still holds of the bytes written to a connected TCP socket.

namespace platform {

// The bytes written to the socket that its peer has not acknowledged yet, sent or not; -1 when
// the system cannot tell.
long UnacknowledgedBytes(int socket);

}  // namespace platform
