/*
 * Maps camera numbers between the session's client numbering and the server numbering, refusing
 * numbers the session may not view and numbers outside the table.
 */
#include "clients/packet/ClientCamera.h"

namespace zor_stuff {

int ViewableServerCamera(const meta::SessionInfo& session, std::int64_t clientNumber) {
    if (!meta::IsCameraViewable(session, clientNumber)) return -1;
    return session.clientToServer[static_cast<std::size_t>(clientNumber - 1)];
}

std::int32_t ClientIndexOfServerCamera(const meta::SessionInfo& session, int serverCamera) {
    if (serverCamera < 1 || serverCamera > meta::kSessionCameraCount) return -2;
    // A table entry of 0, for a camera this session does not show, comes out as -1.
    return session.serverToClient[static_cast<std::size_t>(serverCamera - 1)] - 1;
}

}  // namespace zor_stuff
