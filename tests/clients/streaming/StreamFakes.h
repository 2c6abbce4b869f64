/*
 * Both fakes guard their records with a mutex, because the runner's threads write them while the
 * test thread reads them.
 */
#pragma once
// Fakes around the stream runner: a controller that records what each connection was sent
// and which were disconnected, and a bridge that records the cameras asked for.
#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/interfaces/InterfaceZorHelper.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace streamtest {

class RecordingController : public interfaces::InterfaceConnectedClientsPool {
public:
    // Bytes accumulate per client and are never cleared, so Sent returns everything ever sent to
    // that id. Every send reports success.
    bool SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_[clientId].append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    bool SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) override {
        return SendToClient(clientId, bytes.data(), bytes.size());
    }
    // operator[] creates an empty entry for an id never sent to, so such a query returns "".
    std::string Sent(unsigned clientId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_[clientId];
    }
    // Only records the id: nothing closes, and later sends to the id are still recorded.
    void DisconnectClient(unsigned clientId) override {
        std::lock_guard<std::mutex> lock(mutex_);
        disconnected_.insert(clientId);
    }
    // Clears both records so a loop pass can reuse the same client id and start from nothing.
    void Forget(unsigned clientId) {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.erase(clientId);
        disconnected_.erase(clientId);
    }
    bool Disconnected(unsigned clientId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return disconnected_.count(clientId) == 1;
    }

private:
    std::mutex mutex_;
    std::map<unsigned, std::string> sent_;
    std::set<unsigned> disconnected_;
};

class RecordingHelper : public interfaces::InterfaceZorHelper {
public:
    std::vector<CameraInfo> GetCameraInfos() override { return {}; }
    // Requests are kept in order with duplicates, so a test can see each on and off call.
    void RequestCamera(int camera, bool flag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.emplace_back(camera, flag);
    }
    // Always refuses rights, reports no cameras and a fixed header size of 80.
    bool FillSessionRights(std::string, meta::SessionInfo*) override { return false; }
    int GetPacketHeaderSize() override { return 80; }
    std::vector<std::pair<int, bool>> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<int, bool>> requests_;
};

}  // namespace streamtest
