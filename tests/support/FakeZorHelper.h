#pragma once
// The tests' one fake bridge: a fixed user table and camera renumbering from which a login
// gets its rights as the real bridge computes them, scripted camera infos, and every
// RequestCamera recorded. With no users every login fails.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "clients/bridge/SessionRights.h"
#include "clients/interfaces/InterfaceAccessControl.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/session/SessionInfo.h"

namespace testsupport {

struct FakeUser {
    std::string password;  // as the login hands it over: the packet side's 8 code bytes
    bool allCameras = true;
    std::vector<int> cameras;  // the client numbers allowed when not allCameras
    int archive = 1;
    int tele = 1;
    int state = 1;
    int other = 1;
};

class FakeZorHelper : public interfaces::InterfaceZorHelper {
public:
    void AddUser(FakeUser user) {
        std::lock_guard<std::mutex> lock(mutex_);
        users_.push_back(std::move(user));
    }
    // {server camera, client number} pairs.
    void SetRenumbering(std::vector<interfaces::CameraMappingEntry> mapping) {
        std::lock_guard<std::mutex> lock(mutex_);
        mapping_ = std::move(mapping);
    }
    void SetCameraInfos(std::vector<CameraInfo> cameras) {
        std::lock_guard<std::mutex> lock(mutex_);
        cameras_ = std::move(cameras);
    }
    // Every RequestCamera so far: {camera, flag}.
    std::vector<std::pair<int, bool>> CameraRequests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    std::vector<CameraInfo> GetCameraInfos() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return cameras_;
    }
    void RequestCamera(int camera, bool flag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(camera, flag);
    }
    bool FillSessionRights(std::string password, meta::SessionInfo* session) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto user =
            std::find_if(users_.begin(), users_.end(), [&](const FakeUser& u) { return u.password == password; });
        if (user == users_.end() || !session) return false;
        const zor_stuff::UserRights rights{user->allCameras, user->cameras, user->archive,
                                           user->tele,       user->state,   user->other};
        zor_stuff::CommitSessionRights(zor_stuff::ComputeSessionRights(rights, mapping_), *session);
        return true;
    }
    int GetPacketHeaderSize() override { return 80; }

private:
    std::mutex mutex_;
    std::vector<FakeUser> users_;
    std::vector<interfaces::CameraMappingEntry> mapping_;
    std::vector<CameraInfo> cameras_;
    std::vector<std::pair<int, bool>> requests_;
};

}  // namespace testsupport
