/*
 * Test doubles that surround a ZorHelper. BridgeRegistry answers camera and frame queries from
 * public fields and records every id list it is asked for. FakeController checks passwords against
 * a list of users, returns a fixed renumbering and counts server-change notifications. NoStreams
 * refuses every stream request. Tests set the public fields directly, build the helper with
 * NoStreamsFactory, and after each round read back AskedIds, notifications and TakeLogLines.
 */
#pragma once
// What the bridge tests put around a ZorHelper: a registry scripted per round, a controller
// stand-in (the recording pool with users and a renumbering) that counts notifications, and a
// stream runner that takes nothing over.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/bridge/ZorHelper.h"
#include "clients/session/SessionInfo.h"
#include "common/EventLog.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "tests/clients/packet/FakeServerManager.h"
#include "tests/support/RecordingClientsPool.h"

namespace bridgetest {

// GetCameraInfos and GetFrames as the bridge uses them: the frames answer the ids asked.
class BridgeRegistry : public FakeServerManager {
public:
    // Copies the scripted camera list out whatever camerasResult is, so a failing result still
    // leaves the list in *out.
    int GetCameraInfos(std::vector<CameraInfo>* out) override {
        std::lock_guard<std::mutex> lock(mutex);
        *out = cameras;
        return camerasResult;
    }
    // Builds one 8x8 frame per asked id even when framesResult is nonzero; only count tells
    // success, being ids.size() on 0 and 0 otherwise. The camera is the id's low 16 bits, so
    // 0x10006 yields a frame of camera 6, and each frame takes the next time after frameTime,
    // 45001 first.
    int GetFrames(unsigned* count, const std::vector<int>& ids, std::vector<TZorFrame>* frames, int type) override {
        std::lock_guard<std::mutex> lock(mutex);
        askedIds.push_back(ids);
        outputType = type;
        frames->resize(ids.size());
        for (std::size_t k = 0; k < ids.size(); ++k) {
            (*frames)[k].camera = ids[k] & 0xFFFF;
            (*frames)[k].time = ++frameTime;
            (*frames)[k].width = 8;
            (*frames)[k].height = 8;
        }
        *count = framesResult == 0 ? static_cast<unsigned>(ids.size()) : 0;
        return framesResult;
    }
    // Returns a copy taken under the lock, so a caller never reads the vector while GetFrames
    // appends to it.
    std::vector<std::vector<int>> AskedIds() {
        std::lock_guard<std::mutex> lock(mutex);
        return askedIds;
    }

    std::mutex mutex;
    std::vector<CameraInfo> cameras;
    int camerasResult = 0;
    int framesResult = 0;
    int outputType = -1;
    double frameTime = 45000;
    std::vector<std::vector<int>> askedIds;
};

class NoStreams : public ffmpeg::IStreamRunner {
public:
    bool Request(int, const std::string&, unsigned, const std::string&, const HttpRequest&) override { return false; }
    bool RemoveClientOfCamera(unsigned, const std::string&) override { return false; }
    void RemoveClientEverywhere(const std::string&) override {}
    void ConnectionClosed(int) override {}
};

struct User {
    std::string password;
    bool allCameras = false;
    std::vector<int> cameras;
    int rights = 1;
};

class FakeController : public testsupport::RecordingClientsPool,
                       public interfaces::InterfaceAccessControl,
                       public interfaces::InterfaceYetAnotherUsefulInterface {
public:
    // The first user whose normalized password equals code wins, and all four rights take that
    // user's single rights value; on no match the out parameters are left as they were and false
    // is returned.
    bool CheckUser(std::string code, bool& all, std::vector<int>& cameras, int& archive, int& tele, int& state,
                   int& other) override {
        for (const User& user : users)
            if (NormalizePassword(user.password) == code) {
                all = user.allCameras;
                cameras = user.cameras;
                archive = tele = state = other = user.rights;
                return true;
            }
        return false;
    }
    bool GetCameraMapping(std::vector<interfaces::CameraMappingEntry>& out) override {
        out = mapping;
        return true;
    }
    // notifications is atomic so a test can read it while another thread increments it.
    void NotifyServersChanged() override { ++notifications; }

    std::vector<User> users;
    std::vector<interfaces::CameraMappingEntry> mapping;
    std::atomic<int> notifications{0};
};

inline zor_stuff::ZorHelper::RunnerFactory NoStreamsFactory() {
    return [](interfaces::InterfaceConnectedClientsPool*, interfaces::InterfaceZorHelper*,
              std::shared_ptr<zor_stuff::FrameStorage>) { return std::make_unique<NoStreams>(); };
}

// Every event-log line written since the last call.
inline std::vector<std::string> TakeLogLines() {
    // Each entry's sequence is recorded as the last shown one as it is read, and the loop ends
    // once NextLogEntry finds no further entry.
    std::vector<std::string> lines;
    LogEntry entry;
    while (NextLogEntry(&entry)) {
        lines.push_back(entry.text);
        SetLastShownLogSequence(entry.sequence);
    }
    return lines;
}

}  // namespace bridgetest
