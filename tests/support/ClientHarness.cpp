#include "tests/support/ClientHarness.h"

#include <algorithm>
#include <cstring>
#include <shared_mutex>

#include "clients/session/SessionInfo.h"
#include "tests/support/FreePorts.h"
#include "tests/support/WaitScale.h"

namespace testsupport {

void FakeZorHelper::AddUser(HarnessUser user) {
    std::lock_guard<std::mutex> lock(mutex_);
    users_.push_back(std::move(user));
}

void FakeZorHelper::SetRenumbering(std::vector<std::pair<int, int>> serverToClient) {
    std::lock_guard<std::mutex> lock(mutex_);
    renumbering_ = std::move(serverToClient);
}

void FakeZorHelper::SetCameraInfos(std::vector<CameraInfo> cameras) {
    std::lock_guard<std::mutex> lock(mutex_);
    cameras_ = std::move(cameras);
}

std::vector<std::pair<int, bool>> FakeZorHelper::CameraRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<CameraInfo> FakeZorHelper::GetCameraInfos() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cameras_;
}

void FakeZorHelper::RequestCamera(int camera, bool flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.emplace_back(camera, flag);
}

bool FakeZorHelper::FillSessionRights(std::string password, meta::SessionInfo* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto user = std::find_if(users_.begin(), users_.end(),
                                   [&](const HarnessUser& u) { return u.password == password; });
    if (user == users_.end() || !session) return false;
    std::unique_lock<std::shared_mutex> rights(session->rightsLock);
    session->allowArchive = user->archive;
    session->allowTele = user->tele;
    session->allowState = user->state;
    session->allowOther = user->other;
    session->serverToClient.fill(0);
    session->clientToServer.fill(0);
    session->allowedCameras.fill(0);
    session->firstCamera = session->lastCamera = 0;
    session->cameraCount = static_cast<int>(renumbering_.size());
    for (const auto& [server, client] : renumbering_) {
        if (session->firstCamera == 0 || client < session->firstCamera) session->firstCamera = client;
        session->lastCamera = std::max(session->lastCamera, client);
    }
    for (const auto& [server, client] : renumbering_) {
        if (server < 1 || server > meta::kSessionCameraCount || client < 1 || client > meta::kSessionCameraCount)
            continue;
        session->serverToClient[server - 1] = static_cast<std::int16_t>(client);
        session->clientToServer[client - 1] = static_cast<std::int16_t>(server);
        const int k = client - session->firstCamera;
        const bool allowed = user->allCameras || std::count(user->clientCameras.begin(), user->clientCameras.end(), client);
        if (k < meta::kAllowedCameraWindow && allowed) session->allowedCameras[k] = 1;
    }
    return true;
}

ClientHarness::~ClientHarness() { Stop(); }

void ClientHarness::Start(interfaces::InterfaceZorProxy* packet, interfaces::InterfaceZorProxy* web,
                          QEL::ListenerOptions options) {
    packet_ = packet;
    web_ = web;
    options.bindAddress = "127.0.0.1";
    pool_ = WithFreePorts([&](int port) {
        return std::make_unique<QEL::ConnectedClientsPool>(this, this, port, options);
    });
}

void ClientHarness::Stop() {
    if (pool_) pool_->Stop();
}

void ClientHarness::Block(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.insert(ip);
}

void ClientHarness::Unblock(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_.erase(ip);
}

std::vector<ClientHarness::Event> ClientHarness::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

bool ClientHarness::WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                              std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, Scaled(wait), [&] { return done(events_); });
}

bool ClientHarness::WaitForConnects(std::size_t count, unsigned* lastId) {
    std::vector<Event> connects;
    const bool reached = WaitUntil([&](const std::vector<Event>& events) {
        connects.clear();
        for (const auto& event : events)
            if (event.kind != Event::Disconnected) connects.push_back(event);
        return connects.size() >= count;
    });
    if (reached && lastId) *lastId = connects.back().clientId;
    return reached;
}

std::size_t ClientHarness::Count(Event::Kind kind) {
    const auto events = Events();
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const Event& event) { return event.kind == kind; }));
}

bool ClientHarness::SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) {
    if (!pool_) return false;
    std::lock_guard<std::mutex> lock(pool_->TableLock());
    const auto client = pool_->FindClient(clientId);
    return client && client->Send(data, length);
}

bool ClientHarness::SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) {
    return SendToClient(clientId, bytes.data(), bytes.size());
}

void ClientHarness::DisconnectClient(unsigned clientId) {
    if (pool_) pool_->DisconnectClient(clientId);
}

bool ClientHarness::IsIpAllowed(std::string ip) {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocked_.count(ip) == 0;
}

void ClientHarness::OnClientConnected(unsigned clientId, std::string ip, unsigned port, bool allowed) {
    Record({allowed ? Event::Connected : Event::Refused, clientId, std::move(ip), port});
}

void ClientHarness::OnClientDisconnected(unsigned clientId, std::string ip, unsigned port) {
    Record({Event::Disconnected, clientId, std::move(ip), port});
}

void ClientHarness::Record(Event event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

interfaces::InterfaceZorProxy* ClientHarness::SelectProxy(const std::uint8_t* data, unsigned length) {
    if (length >= 4 && (std::memcmp(data, "GET ", 4) == 0 || std::memcmp(data, "POST", 4) == 0)) return web_;
    return packet_;
}

}  // namespace testsupport
