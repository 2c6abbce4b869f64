/*
 * Runs the display tests with the stop signals blocked and handed to a thread. That thread calls
 * whatever handler a test last set through OnStopSignal, or else exits at once with status 128 +
 * SIGTERM. gtest reads its flags before the toolkit starts, and the toolkit stops after the tests
 * have run.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "StopSignalHook.h"
#include "platform/StopSignals.h"
#include "ui/wx/WxToolkit.h"

namespace {
std::mutex stopLock;
std::function<void()> stopHandler;
}  // namespace

namespace displaytest {
void OnStopSignal(std::function<void()> onStop) {
    std::lock_guard<std::mutex> lock(stopLock);
    stopHandler = std::move(onStop);
}
}  // namespace displaytest

int main(int argc, char** argv) {
    platform::BlockStopSignals();
    platform::StopSignalThread stop([] {
        std::function<void()> handler;
        {
            std::lock_guard<std::mutex> lock(stopLock);
            handler = stopHandler;
        }
        if (handler) handler();
        else std::_Exit(128 + SIGTERM);
    });
    testing::InitGoogleTest(&argc, argv);
    if (!ui::wx::StartToolkit(argc, argv)) return 2;
    const int result = RUN_ALL_TESTS();
    ui::wx::StopToolkit();
    return result;
}
