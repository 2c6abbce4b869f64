#pragma once
// Camera numbers as the packet-protocol clients see them. The wire carries a 0-based index
// (client number - 1) everywhere except in 0x0004; values come straight from the socket, so
// they are widened before the +1 or -1 and tested before they index a table.
#include "clients/session/SessionInfo.h"

#include <cstdint>

namespace zor_stuff {

// The server camera of a client camera number that the session may view, or -1 when the
// session may not (a viewable number that no server camera backs gives 0, which the
// registry refuses).
int ViewableServerCamera(const meta::SessionInfo& session, std::int64_t clientNumber);

// The same for a 0-based camera index of the wire.
inline int ViewableServerCameraOfIndex(const meta::SessionInfo& session, std::int32_t index) {
    return ViewableServerCamera(session, static_cast<std::int64_t>(index) + 1);
}

// The wire index of a server camera's client number for this session: client number - 1,
// so -1 for a camera it does not show and -2 for a number outside 1..2048.
std::int32_t ClientIndexOfServerCamera(const meta::SessionInfo& session, int serverCamera);

}  // namespace zor_stuff
