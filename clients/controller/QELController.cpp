#include "clients/controller/QELController.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <exception>

#include "clients/packet/ProxyZorClient.h"
#include "common/Clock.h"
#include "common/EventLog.h"
#include "common/SettingsStorage.h"
#include "common/TextHelpers.h"
#include "platform/ProcessFolder.h"
#include "platform/Text.h"

namespace controller {
namespace {

static_assert(QEL::ConnectedClientsPool::kPortCount == kClientPortCount);

std::string PolicyFilePath(const std::string& given) {
    if (!given.empty()) return given;
    // An unreadable program path leaves a bare file name, found in the current folder.
    return platform::ProcessImageFolder(platform::CurrentProcessId()) + "crossdomain.xml";
}

// The file holds times to 8 decimals of a day.
bool HasBlock(const std::vector<BlockEntry>& list, const BlockEntry& entry) {
    constexpr double kWritten = 1e-7;
    return std::any_of(list.begin(), list.end(), [&](const BlockEntry& b) {
        return b.host == entry.host && std::fabs(b.start - entry.start) < kWritten &&
               std::fabs(b.duration - entry.duration) < kWritten;
    });
}

}  // namespace

bool QELController::IsUsableClientPort(long long port) {
    return port >= kLowestClientPort && port <= kHighestClientPort;
}

QELController::QELController(interfaces::InterfaceMainView* view) : QELController(view, Options()) {}

QELController::QELController(interfaces::InterfaceMainView* view, Options options)
    : view(view),
      clock(options.clock ? options.clock : &timing::SystemClock()),
      listenerOptions(std::move(options.listener)),
      helper(this, this, this, [&] {
          zor_stuff::ZorHelper::Options helperOptions = std::move(options.helper);
          if (!helperOptions.clock) helperOptions.clock = clock;
          return helperOptions;
      }()),
      policy(options.policy),
      connector([this](const std::vector<ServerSettingsEntry>& list) { ConnectServers(list); },
                // Closing the links ends the exchanges that wait on them, the connect's and
                // those of the servers' upkeep alike.
                [this] { helper.GetServerManager()->DisconnectAll(); }) {
    policy.Start(PolicyFilePath(options.policyFile));
}

QELController::~QELController() {
    // First: its connect may wait on silent servers, and the rest of the stop must not.
    connector.Stop();
    policy.Stop();
    {
        std::lock_guard<std::mutex> lock(settingsLock);
        const double now = Now();
        blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                    [now](const BlockEntry& b) { return b.start + b.duration < now; }),
                     blocks.end());
        SettingsStorage().WriteUserActions(blocks);
    }
    if (std::shared_ptr<QEL::ConnectedClientsPool> last = TakePool()) last->Stop();
}

double QELController::Now() const { return clock->UtcNow(); }

std::shared_ptr<QEL::ConnectedClientsPool> QELController::GetClientPool() {
    std::lock_guard<std::mutex> lock(poolLock);
    return pool;
}

std::shared_ptr<QEL::ConnectedClientsPool> QELController::TakePool() {
    std::lock_guard<std::mutex> lock(poolLock);
    return std::move(pool);
}

bool QELController::SendToClient(unsigned clientId, const std::uint8_t* data, std::size_t length) {
    const std::shared_ptr<QEL::ConnectedClientsPool> current = GetClientPool();
    if (!current) return false;
    std::shared_ptr<QEL::ConnectedClient> client;
    {
        std::lock_guard<std::mutex> table(current->TableLock());
        client = current->FindClient(clientId);
    }
    // Outside the table lock: a reply sent from its own connection's handler is written at
    // once, and every other sender would wait for that write.
    return client && client->Send(data, length);
}

bool QELController::SendToClient(unsigned clientId, const std::vector<std::uint8_t>& bytes) {
    return SendToClient(clientId, bytes.data(), bytes.size());
}

void QELController::DisconnectClient(unsigned clientId) {
    if (const std::shared_ptr<QEL::ConnectedClientsPool> current = GetClientPool()) current->DisconnectClient(clientId);
}

bool QELController::CheckUser(std::string accessCode, bool& allCameras, std::vector<int>& cameras, int& archive,
                              int& tele, int& state, int& other) {
    // A client that has just logged in shows its login in the clients list.
    view->ClientsChanged();
    std::lock_guard<std::mutex> lock(settingsLock);
    if (users.checkPasswords == 0) {
        allCameras = true;
        archive = tele = state = other = 1;
        return true;
    }
    for (const UserSettingsEntry& user : users.users) {
        if (NormalizePassword(user.password) != accessCode) continue;
        allCameras = user.allCameras != 0;
        cameras = user.cameras;
        archive = user.archive;
        tele = user.tele;
        state = user.state;
        other = user.other;
        return true;
    }
    return false;
}

bool QELController::GetCameraMapping(std::vector<interfaces::CameraMappingEntry>& mapping) {
    mapping.clear();
    std::lock_guard<std::mutex> lock(settingsLock);
    for (std::size_t i = 0; i < cameraMapping.cameras.size(); ++i)
        mapping.push_back({cameraMapping.cameras[i], cameraMapping.first + static_cast<int>(i)});
    return true;
}

bool QELController::IsIpAllowed(std::string ip) {
    const double now = Now();
    ip = platform::AsciiLower(std::move(ip));
    std::lock_guard<std::mutex> lock(settingsLock);
    return std::none_of(blocks.begin(), blocks.end(),
                        [&](const BlockEntry& b) { return b.host == ip && b.start + b.duration > now; });
}

void QELController::OnClientConnected(unsigned clientId, std::string ip, unsigned, bool allowed) {
    if (allowed)
        PrintLog(2, "Подключение клиента %s (%i).", ip.c_str(), static_cast<int>(clientId));
    else
        PrintLog(2, "Подключение с заблокированного IP %s (%i). Отключение.", ip.c_str(), static_cast<int>(clientId));
}

void QELController::OnClientDisconnected(unsigned clientId, std::string ip, unsigned) {
    PrintLog(2, "Отключение клиента %s (%i).", ip.c_str(), static_cast<int>(clientId));
    view->ClientsChanged();
}

void QELController::NotifyServersChanged() { view->ServersChanged(); }

bool QELController::StartPool(int port) {
    try {
        auto fresh = std::make_shared<QEL::ConnectedClientsPool>(&helper, this, port, listenerOptions);
        std::shared_ptr<QEL::ConnectedClientsPool> old;
        {
            std::lock_guard<std::mutex> lock(poolLock);
            old = std::exchange(pool, std::move(fresh));
        }
        if (old) DropPool(std::move(old));
        PrintLog(1, "Порты клиентов %i-%i открыты.", port, port + QEL::ConnectedClientsPool::kPortCount - 1);
        return true;
    } catch (const std::exception& error) {
        PrintLog(1, "Порты клиентов %i-%i не открыты: %s", port, port + QEL::ConnectedClientsPool::kPortCount - 1,
                 error.what());
        return false;
    }
}

void QELController::DropPool(std::shared_ptr<QEL::ConnectedClientsPool> old) {
    old->Stop();
    view->ClientsChanged();
}

void QELController::ApplyAppSettings() {
    PrintLog(1, "Настройки приложения применены.");
    int port = kDefaultClientPort;
    unsigned int readPort = kDefaultClientPort;
    int quality = 0;
    {
        std::lock_guard<std::mutex> lock(settingsLock);
        SettingsStorage storage;
        std::vector<BlockEntry> readBlocks;
        storage.ReadUserActions(&readBlocks);
        blocks = std::move(readBlocks);
        storage.ReadPort(&readPort);
        clientPort = static_cast<int>(readPort);
        UserSettings readUsers;
        storage.ReadUsers(&readUsers);
        users = std::move(readUsers);
        port = clientPort;
        quality = users.jpegQuality;
    }
    // settingsLock is not held from here on: an I/O thread of the old pool may be waiting
    // for it while that pool is joined.
    std::shared_ptr<QEL::ConnectedClientsPool> current = GetClientPool();
    const int runningPort = current ? current->GetPort() : 0;
    if (!IsUsableClientPort(readPort)) {
        // The ports open, if any, stay as they are.
        PrintLog(1, "Порт клиентов %u из settings.txt не подходит: нужен порт от %i до %i (открываются пять портов подряд).",
                 readPort, kLowestClientPort, kHighestClientPort);
    } else if (!current || runningPort != port) {
        // A listening port cannot be bound twice, so a range that overlaps the running one
        // is opened only after that pool has stopped, which lets its ports go even while a
        // sender still holds a copy of it; should the new one fail, the old ports are opened
        // again.
        const bool overlaps = current && std::abs(runningPort - port) < QEL::ConnectedClientsPool::kPortCount;
        current.reset();
        if (!overlaps) {
            StartPool(port);
        } else {
            DropPool(TakePool());
            if (!StartPool(port)) StartPool(runningPort);
        }
    }
    zor_stuff::ProxyZorClient::SetJpegQuality(quality);
}

void QELController::ApplyZorSettings() {
    PrintLog(1, "Настройки ZOR применены.");
    SettingsStorage().ReadServers(&servers);
    connector.Request(servers);
}

void QELController::ConnectServers(const std::vector<ServerSettingsEntry>& list) {
    const std::shared_ptr<IZorServerManager> registry = helper.GetServerManager();
    while (registry->DisconnectAll() != 0) {
    }
    helper.ResetServerStates();
    registry->RemoveAllServers();
    for (const ServerSettingsEntry& server : list) {
        int id = 0;
        registry->AddServer(server.host, server.traffic, server.port, 0, server.password, &id, false);
    }
    registry->ConnectAll();
}

void QELController::ApplyCameraSettings() {
    PrintLog(1, "Настройки камер применены.");
    std::lock_guard<std::mutex> lock(settingsLock);
    CameraMappingSettings read;
    SettingsStorage().ReadCameraMappings(&read);
    cameraMapping = std::move(read);
}

void QELController::BlockClient(unsigned clientId, double days) {
    const std::shared_ptr<QEL::ConnectedClientsPool> current = GetClientPool();
    if (!current) return;
    std::string ip;
    bool found = false;
    {
        std::lock_guard<std::mutex> table(current->TableLock());
        if (const std::shared_ptr<QEL::ConnectedClient> client = current->FindClient(clientId)) {
            ip = client->Ip();
            found = true;
        }
    }
    if (found) {
        const BlockEntry entry{ip, 1, Now(), days};
        std::lock_guard<std::mutex> lock(settingsLock);
        blocks.push_back(entry);
        SettingsStorage storage;
        storage.WriteUserActions(blocks);
        std::vector<BlockEntry> readBack;
        storage.ReadUserActions(&readBack);
        // The file keeps only so many entries and a write can fail: the block then holds in
        // memory until the program ends rather than letting the client back at once.
        if (!HasBlock(readBack, entry)) {
            readBack.push_back(entry);
            PrintLog(1, "Блокировка %s не сохранена в settings.txt.", ip.c_str());
        }
        blocks = std::move(readBack);
    }
    current->DisconnectClient(clientId);
}

}  // namespace controller
