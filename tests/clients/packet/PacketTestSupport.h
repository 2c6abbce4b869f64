#pragma once
// Fakes and helpers of the packet-protocol tests: a bridge with a small user table and a
// camera renumbering, a sender that keeps every block it is given, and requests built from
// header fields.
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/session/SessionInfo.h"
#include "serverlink/protocol/PacketProtocol.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

struct FakeUser {
    std::string accessCode;  // 8 bytes
    bool allCameras = true;
    std::vector<int> cameras;  // client numbers
    int archive = 1;
    int tele = 1;
};

// Fills rights as the bridge does: the renumbering first, then the user's rights; an unknown
// code leaves the rights as they were.
class FakeZorHelper : public interfaces::InterfaceZorHelper {
public:
    std::vector<std::pair<int, int>> mapping;  // {server camera, client number}
    std::vector<FakeUser> users;
    std::vector<CameraInfo> infos;

    std::vector<CameraInfo> GetCameraInfos() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return infos;
    }
    void RequestCamera(int camera, bool flag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(camera, flag);
    }
    bool FillSessionRights(std::string password, meta::SessionInfo* session) override {
        std::unique_lock<std::shared_mutex> lock(session->rightsLock);
        session->serverToClient.fill(0);
        session->clientToServer.fill(0);
        session->firstCamera = session->lastCamera = 0;
        if (!mapping.empty()) {
            session->firstCamera = mapping[0].second;
            session->lastCamera = mapping[0].second;
        }
        for (const auto& [server, client] : mapping) {
            session->serverToClient[server - 1] = static_cast<std::int16_t>(client);
            session->clientToServer[client - 1] = static_cast<std::int16_t>(server);
            session->firstCamera = std::min(session->firstCamera, client);
            session->lastCamera = std::max(session->lastCamera, client);
        }
        if (!mapping.empty()) session->cameraCount = static_cast<int>(mapping.size());
        for (const FakeUser& user : users) {
            if (user.accessCode != password) continue;
            session->allowedCameras.fill(user.allCameras ? 1 : 0);
            for (int k : user.cameras)
                if (k - session->firstCamera >= 0 && k - session->firstCamera < 128)
                    session->allowedCameras[k - session->firstCamera] = 1;
            session->allowArchive = user.archive;
            session->allowTele = user.tele;
            return true;
        }
        return false;
    }
    int GetPacketHeaderSize() override { return 80; }

    std::vector<std::pair<int, bool>> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, bool>> requests_;
};

class CapturingSender : public interfaces::InterfaceConnectedClientsPool {
public:
    bool SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_.push_back({clientId, std::vector<std::uint8_t>(data, data + length)});
        return true;
    }
    bool SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) override {
        return SendToClient(clientId, bytes.data(), bytes.size());
    }
    void DisconnectClient(unsigned) override {}
    struct Block {
        unsigned clientId;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Block> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(blocks_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Block> blocks_;
};

// A request: the header fields a test sets, then the payload; +4 is the total length unless
// the test gives its own.
inline std::vector<std::uint8_t> MakeRequest(zor::PacketHeader header, const std::vector<std::uint8_t>& payload = {},
                                             bool keepTotal = false) {
    if (!keepTotal) header.totalLength = static_cast<std::uint32_t>(zor::kHeaderSize + payload.size());
    std::vector<std::uint8_t> bytes;
    zor::AppendHeader(bytes, header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

inline zor::PacketHeader Command(std::uint16_t command) {
    zor::PacketHeader header;
    header.command = command;
    return header;
}

inline zor::PacketHeader LoginHeader(const std::string& code, int clientType) {
    zor::PacketHeader header = Command(zor::command::kLogin);
    std::memcpy(header.accessCode.data(), code.data(), std::min<std::size_t>(8, code.size()));
    header.at52 = clientType;
    return header;
}

inline zor::PacketHeader DecodeReply(const std::vector<std::uint8_t>& bytes) {
    return zor::DecodeHeader(bytes.data(), bytes.size()).value();
}
