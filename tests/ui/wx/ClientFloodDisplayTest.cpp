#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <wx/timer.h>

#include "DisplayFixture.h"
#include "ProbedWindow.h"
#include "app/main/CVantrelDlg.h"
#include "common/SettingsStorage.h"
#include "common/TextHelpers.h"
#include "tests/app/main/LoopbackController.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/OpenFileLimit.h"
#include "tests/support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using wxdisplaytest::ProbedWindow;
using wxdisplaytest::Stamp;

using ClientFloodOnDisplay = DisplayTest;

// Five thousand clients connect to the window's real controller, each sending four bytes,
// and every other one leaves at once: the window's loop takes what is posted to it within a
// second all along, its list comes to show the clients that stayed, and a close ends it soon.
// The second is what the window itself takes, busy or blocked: the time its thread stood
// ready while a loaded machine ran other threads is left out, and the bound is scaled for
// the sanitizer builds.
TEST_F(ClientFloodOnDisplay, TheWindowAnswersWithinASecondWhileThousandsOfClientsComeAndGo) {
    constexpr int kClients = 5000;
    // The test holds both ends of every connection that stays.
    const testsupport::OpenFileLimit limit(4 * kClients);
    if (!limit.Reached())
        GTEST_SKIP() << "needs " << 4 * kClients << " descriptors; the hard limit is " << limit.HardLimit();
    testsupport::TempFolder folder;
    const auto port = static_cast<std::uint16_t>(testsupport::FindFreePortRun(5));
    ASSERT_TRUE(SettingsStorage(AnsiToWide(folder.File("settings.txt"))).WriteUShort(&port, "QELSettings", "Port"));
    std::ostringstream policyOutput;
    auto registry = maintest::RealRegistry();
    ProbedWindow window(maintest::LoopbackController(folder.Path(), &policyOutput, registry),
                        AnsiToWide(folder.Path() + "/"));
    ASSERT_TRUE(window.Create());
    ASSERT_NE(window.Controller(), nullptr);
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(window)->IsShownOnScreen(); }));
    auto& shown = window.Item<ui::ListView>(CVantrelDlg::kClientList);
    std::shared_ptr<ui::Poster> poster = window.GetPoster();

    std::vector<std::unique_ptr<testsupport::LoopbackClient>> stayed;
    int refused = 0;
    std::atomic<bool> flooded{false};
    std::atomic<bool> caughtUp{false};
    std::thread flood([&, pool = window.Controller()->GetClientPool()]() mutable {
        const auto connect = [&](int k) {
            auto client = testsupport::ConnectAndSend(port + k % 5, "abcd");
            if (!client) ++refused;
            return client;
        };
        for (int k = 0; k < kClients; ++k) {
            auto client = connect(k);
            if (k % 2 == 0 && client) stayed.push_back(std::move(client));
        }
        // The list is refreshed when a client leaves: one more leaves once the pool holds just
        // the clients that stayed, so that the last refresh shows them all.
        const auto deadline = Clock::now() + testsupport::Scaled(milliseconds(30000));
        while (pool->GetClients().size() != stayed.size() && Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(10));
        }
        connect(0);
        pool.reset();
        flooded = true;
    });

    // Probes every 50 ms until the list has caught up, then the close that SIGTERM posts:
    // messages arrive in order, so every probe has run when the loop returns.
    int probes = 0;
    Clock::time_point closePosted;
    std::thread prober([&] {
        const auto deadline = Clock::now() + testsupport::Scaled(milliseconds(60000));
        while (!caughtUp && Clock::now() < deadline) {
            poster->Post(ProbedWindow::kProbe, wxdisplaytest::QueuedStamp(window.thread), Stamp(Clock::now()));
            ++probes;
            std::this_thread::sleep_for(milliseconds(50));
        }
        closePosted = Clock::now();
        poster->Post(CVantrelDlg::kClose);
    });
    const std::size_t expected = kClients / 2;
    struct Watch : wxTimer {
        std::function<void()> check;
        void Notify() override { check(); }
    } watch;
    std::size_t rows = 0;
    watch.check = [&] {
        if (!window.IsOpen()) return;
        rows = static_cast<std::size_t>(shown.GetItemCount());
        if (flooded && rows == expected) caughtUp = true;
    };
    watch.Start(50);
    backend_.RunWhileOpen(window);
    const Clock::time_point closed = Clock::now();
    watch.Stop();
    prober.join();
    flood.join();

    EXPECT_TRUE(caughtUp) << "the list shows " << rows << " of " << expected << " clients";
    EXPECT_EQ(refused, 0);
    EXPECT_FALSE(window.IsOpen());
    EXPECT_LE(std::chrono::duration_cast<milliseconds>(closed - closePosted).count(),
              testsupport::Scaled(milliseconds(5000)).count())
        << "ms from the close to the end of the loop";
    ASSERT_EQ(window.waits.size(), static_cast<std::size_t>(probes));
    EXPECT_GE(probes, 2);
    ASSERT_EQ(window.queued.size(), window.waits.size());
    std::chrono::microseconds longest{0}, longestTaken{0};
    for (std::size_t k = 0; k < window.waits.size(); ++k) {
        longest = std::max(longest, window.waits[k]);
        longestTaken = std::max(longestTaken, window.waits[k] - window.queued[k]);
    }
    EXPECT_LE(longestTaken.count(), std::chrono::microseconds(testsupport::Scaled(milliseconds(1000))).count())
        << "µs that the window took, the longest of " << probes << " probes (" << longest.count() << " µs in all)";
    registry.reset();
}

}  // namespace
