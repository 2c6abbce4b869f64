/*
 * Turns a user's rights and the camera renumbering into the tables, camera window and flags a
 * session gets, then copies them into the session. ComputeSessionRights works on a local value and
 * takes no lock. CommitSessionRights alone touches the shared session, under its lock held
 * exclusively.
 */
#include "clients/bridge/SessionRights.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace zor_stuff {

SessionRights ComputeSessionRights(const UserRights& user,
                                   const std::vector<interfaces::CameraMappingEntry>& mapping) {
    SessionRights rights;
    for (const interfaces::CameraMappingEntry& pair : mapping) {
        const int s = pair.serverCamera;
        const int c = pair.clientNumber;
        // A pair with either number out of range stays out of both tables. When numbers repeat,
        // the later pair overwrites the earlier one.
        if (s >= 1 && s <= meta::kSessionCameraCount && c >= 1 && c <= meta::kSessionCameraCount) {
            rights.serverToClient[s - 1] = static_cast<std::int16_t>(c);
            rights.clientToServer[c - 1] = static_cast<std::int16_t>(s);
        }
    }
    if (!mapping.empty()) {
        // The window bounds come from all pairs, out-of-range ones included. For client numbers 5,
        // 9 and 3, first is 3 and last is 9. An empty mapping leaves both at 0.
        const auto [low, high] = std::minmax_element(
            mapping.begin(), mapping.end(),
            [](const interfaces::CameraMappingEntry& a, const interfaces::CameraMappingEntry& b) {
                return a.clientNumber < b.clientNumber;
            });
        rights.firstCamera = low->clientNumber;
        rights.lastCamera = high->clientNumber;
    }
    rights.cameraCount = static_cast<int>(mapping.size());

    if (user.allCameras) {
        rights.allowedCameras.fill(1);
    } else {
        const int first = rights.firstCamera;
        // Slot k-first. With first 3, camera 5 sets slot 2. Cameras below first or past the window
        // are not allowed.
        for (const int k : user.cameras)
            if (k >= 1 && k <= meta::kSessionCameraCount && k - first >= 0 && k - first < meta::kAllowedCameraWindow)
                rights.allowedCameras[k - first] = 1;
    }
    rights.allowArchive = user.archive;
    rights.allowTele = user.tele;
    rights.allowState = user.state;
    rights.allowOther = user.other;
    return rights;
}

void CommitSessionRights(const SessionRights& rights, meta::SessionInfo& session) {
    std::unique_lock<std::shared_mutex> lock(session.rightsLock);
    session.serverToClient = rights.serverToClient;
    session.clientToServer = rights.clientToServer;
    session.firstCamera = rights.firstCamera;
    session.lastCamera = rights.lastCamera;
    session.cameraCount = rights.cameraCount;
    session.allowedCameras = rights.allowedCameras;
    session.allowArchive = rights.allowArchive;
    session.allowTele = rights.allowTele;
    session.allowState = rights.allowState;
    session.allowOther = rights.allowOther;
}

}  // namespace zor_stuff
