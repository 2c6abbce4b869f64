#pragma once
// A controller on a settings.txt of its own in a temporary folder, with the main window
// counted, a scripted registry, a manual clock and every port on 127.0.0.1.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "clients/controller/QELController.h"
#include "common/SettingsStorage.h"
#include "platform/Text.h"
#include "tests/clients/bridge/BridgeFakes.h"
#include "tests/support/FreePorts.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitScale.h"

namespace controllertest {

class CountingView : public interfaces::InterfaceMainView {
public:
    void ClientsChanged() override { ++clients; }
    void ServersChanged() override { ++servers; }
    std::atomic<int> clients{0};
    std::atomic<int> servers{0};
};

// Polls until `done` holds; false when `wait` passes first.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(wait);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

struct ControllerWorld {
    explicit ControllerWorld(const std::string& folder) : settingsPath(folder + "/settings.txt") {
        SetSettingsPath(platform::Utf8ToWide(settingsPath));
        registry = std::make_shared<bridgetest::BridgeRegistry>();
    }

    // Everything on 127.0.0.1, the policy service on a port of the system's choice.
    controller::QELController::Options LoopbackOptions(std::shared_ptr<IZorServerManager> serverManager) {
        controller::QELController::Options options;
        options.listener.bindAddress = "127.0.0.1";
        options.policy.bindAddress = "127.0.0.1";
        options.policy.port = 0;
        options.policy.output = &policyOutput;
        options.policyFile = settingsPath + ".policy";
        options.helper.serverManager = std::move(serverManager);
        options.helper.runnerFactory = bridgetest::NoStreamsFactory();
        return options;
    }
    // Over the scripted registry and the manual clock; the bridge's threads only when asked.
    std::unique_ptr<controller::QELController> Make(bool threads = false) {
        controller::QELController::Options options = LoopbackOptions(registry);
        options.helper.startThreads = threads;
        options.clock = &clock;
        return std::make_unique<controller::QELController>(&view, std::move(options));
    }
    SettingsStorage Storage() const { return SettingsStorage(platform::Utf8ToWide(settingsPath)); }
    void WritePort(const std::string& text) const { Storage().WriteString(text, "QELSettings", "Port"); }

    std::string settingsPath;
    CountingView view;
    testsupport::ManualClock clock{45000.5};
    std::shared_ptr<bridgetest::BridgeRegistry> registry;
    std::ostringstream policyOutput;
};

}  // namespace controllertest
