#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DisplayFixture.h"
#include "ProbedWindow.h"
#include "app/main/CVantrelDlg.h"
#include "common/SettingsStorage.h"
#include "common/TextHelpers.h"
#include "serverlink/client/TServerDM.h"
#include "tests/app/main/LoopbackController.h"
#include "tests/support/FreePorts.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/SilentServers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/TestVideoServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using wxdisplaytest::ProbedWindow;
using wxdisplaytest::Stamp;

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string Get(testsupport::LoopbackClient& client, const std::string& target) {
    return testsupport::Exchange(client, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5s);
}

// True once a web login on the port gets a JPEG thumbnail of client camera 1.
bool Pictured(testsupport::LoopbackClient& client, std::string& session) {
    if (session.empty()) {
        const std::string body = testsupport::BodyOf(Get(client, "/api/v1/session?password=any"));
        const std::size_t at = body.find("\"id\":\"");
        if (at == std::string::npos) return false;
        session = body.substr(at + 6, body.find('"', at + 6) - at - 6);
    }
    const std::string answer = Get(client, "/api/v1/session/" + session + "/cameras/1/thumbnail/1");
    const std::string picture = testsupport::BodyOf(answer);
    return answer.rfind("HTTP/1.1 200", 0) == 0 && picture.size() > 2 &&
           static_cast<unsigned char>(picture[0]) == 0xFF && static_cast<unsigned char>(picture[1]) == 0xD8;
}

using SilentServersOnDisplay = DisplayTest;

// A healthy video server in slot 0 and ten after it that take the connection and never answer:
// the window's loop takes what is posted to it within a second from its creation on, the
// healthy camera has a picture within 10 s, and the close that SIGTERM posts 15 s after the
// start ends the window, with its controller and every wait on the silent servers, within 5 s.
TEST_F(SilentServersOnDisplay, TheWindowAnswersTheHealthyCameraLivesAndTheCloseEndsItSoon) {
    testserver::ServerOptions serverOptions;
    testserver::TestVideoServer healthy(serverOptions);
    ASSERT_TRUE(healthy.Start());
    testsupport::SilentServers silent(10);
    std::vector<ServerSettingsEntry> servers{{"127.0.0.1", "", 524288, healthy.Port()}};
    for (const int port : silent.ports) servers.push_back({"127.0.0.1", "", 524288, port});

    testsupport::TempFolder folder;
    SettingsStorage storage(AnsiToWide(folder.File("settings.txt")));
    const auto port = static_cast<std::uint16_t>(testsupport::FindFreePortRunBelowEphemeral(5));
    ASSERT_TRUE(storage.WriteUShort(&port, "QELSettings", "Port"));
    ASSERT_TRUE(storage.WriteServers(servers));
    ASSERT_TRUE(storage.WriteCameraMappings({1, {1, 2, 3, 4}}));
    UserSettings users;
    users.checkPasswords = 0;
    ASSERT_TRUE(storage.WriteUsers(users));
    std::ostringstream policyOutput;
    auto registry = maintest::RealRegistry();
    ProbedWindow window(maintest::LoopbackController(folder.Path(), &policyOutput, registry),
                        AnsiToWide(folder.Path() + "/"));

    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(window.Create());
    const Clock::duration creating = Clock::now() - start;
    ASSERT_NE(window.Controller(), nullptr);
    std::shared_ptr<ui::Poster> poster = window.GetPoster();

    std::atomic<bool> pictured{false};
    Clock::duration firstPicture{};
    std::thread viewer([&] {
        testsupport::LoopbackClient web(port);
        std::string session;
        while (Clock::now() - start < 10s) {
            if (Pictured(web, session)) {
                firstPicture = Clock::now() - start;
                pictured = true;
                return;
            }
            std::this_thread::sleep_for(100ms);  // a poll step
        }
    });
    int probes = 0;
    Clock::time_point closePosted;
    std::thread prober([&] {
        while (Clock::now() - start < 15s) {
            poster->Post(ProbedWindow::kProbe, wxdisplaytest::QueuedStamp(window.thread), Stamp(Clock::now()));
            ++probes;
            std::this_thread::sleep_for(50ms);
        }
        closePosted = Clock::now();
        poster->Post(CVantrelDlg::kClose);
    });
    backend_.RunWhileOpen(window);
    window.DestroyWindow();
    const Clock::time_point closed = Clock::now();
    prober.join();
    viewer.join();

    // Building the window is no posted task and takes its time on a loaded machine; it must
    // only not wait for a server, whose silence costs the 10 s receive time-out.
    EXPECT_LE(Ms(creating), 5000) << "ms of the window's start, its loop kept";
    EXPECT_TRUE(pictured) << "no picture of the healthy camera within 10 s";
    EXPECT_LE(Ms(firstPicture), 10000) << "ms to the first picture";
    EXPECT_EQ(window.Controller(), nullptr);
    EXPECT_LE(Ms(closed - closePosted), 5000) << "ms from the close to the window's end";
    ASSERT_EQ(window.waits.size(), static_cast<std::size_t>(probes));
    // What the window itself took of each wait (the time its thread stood ready while the
    // machine ran others left out): a second, times the wait scale for the sanitizer builds,
    // yet never as long as half the silent servers' receive time-out that a blocked loop
    // would wait out.
    ASSERT_EQ(window.queued.size(), window.waits.size());
    std::chrono::microseconds longest{0};
    for (std::size_t k = 0; k < window.waits.size(); ++k) longest = std::max(longest, window.waits[k] - window.queued[k]);
    const std::chrono::microseconds bound = std::min(testsupport::Scaled(1000ms), zorclient::TServerDM::Timeout() / 2);
    EXPECT_LE(longest.count(), bound.count()) << "µs that the window took, the longest of " << probes << " probes";
    registry.reset();
    healthy.Stop();
}

}  // namespace
