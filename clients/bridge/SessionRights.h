#pragma once
// The rights and camera tables a login gets, from the user's settings and the camera
// renumbering: the bridge's login and the tests' fake bridge both compute them here, so the
// two cannot drift apart.
#include <array>
#include <cstdint>
#include <vector>

#include "clients/interfaces/InterfaceAccessControl.h"
#include "clients/session/SessionInfo.h"

namespace zor_stuff {

// What the access control says of one user.
struct UserRights {
    bool allCameras = false;
    std::vector<int> cameras;  // client numbers, when not allCameras
    int archive = 0;
    int tele = 0;
    int state = 0;
    int other = 0;
};

// The fields of a session that a login writes.
struct SessionRights {
    std::array<std::int16_t, meta::kSessionCameraCount> serverToClient{};
    std::array<std::int16_t, meta::kSessionCameraCount> clientToServer{};
    int firstCamera = 0;
    int lastCamera = 0;
    int cameraCount = 0;
    std::array<std::uint8_t, meta::kAllowedCameraWindow> allowedCameras{};
    int allowArchive = 0;
    int allowTele = 0;
    int allowState = 0;
    int allowOther = 0;
};

// Pairs {server camera, client number} with a number outside 1..2048 stay out of the
// tables but count for the window and the camera count.
SessionRights ComputeSessionRights(const UserRights& user,
                                   const std::vector<interfaces::CameraMappingEntry>& mapping);

// Writes all of them at once under the session's rightsLock, so a reader on another
// thread never sees a half-done login.
void CommitSessionRights(const SessionRights& rights, meta::SessionInfo& session);

}  // namespace zor_stuff
