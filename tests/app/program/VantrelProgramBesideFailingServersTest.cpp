// The whole program beside video servers that fail in each way a real one does: late, silent,
// trickling, frozen and killed. The healthy server's cameras stay live and its archive answers
// all along, and the frozen and the killed server are back on time once they return.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/TextHelpers.h"
#include "serverlink/client/TServerDM.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "tests/app/program/ProgramSupport.h"
#include "tests/support/ChildWait.h"
#include "tests/support/SilentServers.h"
#include "tests/support/TestServerChild.h"
#include "tests/support/WaitScale.h"

namespace {

using namespace programtest;
using testsupport::Scaled;

// A web client that asks for one client camera's thumbnail once a second on a thread of its
// own, so that a slow answer for one camera delays none of the others' samples.
class CameraWatch {
public:
    CameraWatch(int port, const std::string& session, int camera)
        : thread_([this, port, session, camera] {
              testsupport::LoopbackClient web(port);
              // A late answer delays the next request; it does not bring on a burst of them.
              for (auto next = Clock::now(); !stop_; next = std::max(next + 1s, Clock::now())) {
                  std::this_thread::sleep_until(next);  // the viewer's pace
                  Sample sample{Thumbnail(web, session, camera), Clock::now()};
                  std::lock_guard<std::mutex> hold(lock_);
                  samples_.push_back(std::move(sample));
              }
          }) {}
    ~CameraWatch() {
        stop_ = true;
        thread_.join();
    }
    CameraWatch(const CameraWatch&) = delete;
    CameraWatch& operator=(const CameraWatch&) = delete;

    // The moments from `since` on whose picture differs from the last one taken at least two
    // seconds before it (the server's pictures move, and each is asked again within two
    // seconds), and how many samples were taken from then on.
    struct Freshness {
        std::vector<Clock::time_point> fresh;
        int taken = 0;
    };
    Freshness From(Clock::time_point since) const {
        std::lock_guard<std::mutex> hold(lock_);
        Freshness result;
        for (std::size_t k = 1; k < samples_.size(); ++k) {
            if (samples_[k].taken < since) continue;
            ++result.taken;
            std::size_t before = k - 1;
            while (before > 0 && samples_[k].taken - samples_[before].taken < 2s) --before;
            if (!samples_[k].picture.empty() && samples_[k].picture != samples_[before].picture)
                result.fresh.push_back(samples_[k].taken);
        }
        return result;
    }
    // The first moment from `since` on of two fresh samples in a row; nullopt before there is one.
    std::optional<Clock::time_point> BackFrom(Clock::time_point since) const {
        const Freshness f = From(since);
        for (std::size_t k = 1; k < f.fresh.size(); ++k)
            if (f.fresh[k] - f.fresh[k - 1] < 3s) return f.fresh[k - 1];
        return std::nullopt;
    }

private:
    struct Sample {
        std::string picture;
        Clock::time_point taken;
    };
    mutable std::mutex lock_;
    std::vector<Sample> samples_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An older client's archive on the program's packet-protocol side, with the project's own
// protocol client: each step timed. Its time-out is longer than the program's own towards
// the servers, so that an answer that costs a failing server's whole time-out is seen late
// rather than lost.
class ArchiveClient {
public:
    explicit ArchiveClient(int port) : timeout_(zorclient::TServerDM::Timeout()) {
        zorclient::TServerDM::SetTimeout(30s);
        server_ = ZorClient_OpenServer("", "127.0.0.1", port, 0, 0);
        zor::TSocketState state = zor::kSocketConnecting;
        Eventually([&] { return ZorClient_State(&state, server_), state != zor::kSocketConnecting; }, 10s);
        zor::TServerData data;
        const std::string code = NormalizePassword("demo1234");
        loggedIn_ = state == zor::kSocketConnected && ZorClient_Data(&data, code.c_str(), server_) == 1;
    }
    ~ArchiveClient() {
        ZorClient_CloseAll();
        zorclient::TServerDM::SetTimeout(timeout_);
    }
    ArchiveClient(const ArchiveClient&) = delete;
    ArchiveClient& operator=(const ArchiveClient&) = delete;

    bool LoggedIn() const { return loggedIn_; }

    // Opens the archive and finds its beginning; each step answered within `bound`.
    void OpenAtTheBeginning(std::chrono::milliseconds bound) {
        Timed("open", bound, [] { return ZorClient_Arch_Open(0) == 1; });
        double begin = 0, end = 0;
        Timed("information", bound, [&] { return ZorClient_Arch_GetInfo(0, &begin, &end) == 1 && end > begin; });
        Timed("find", bound, [&] { return ZorClient_Arch_FindData(0, begin, true) >= 0; });
    }

    // The next archive frame of client camera 1, the healthy server's, within `bound`.
    void ReadNextOfCameraOne(std::chrono::milliseconds bound) {
        Timed("next frame", bound, [] {
            bool flags[2048] = {};
            flags[0] = true;
            int camera = -1, extra = 0;
            double time = 0;
            std::vector<unsigned char> a(1 << 20), b(1 << 16);
            int lengthA = static_cast<int>(a.size()), lengthB = static_cast<int>(b.size());
            return ZorClient_Arch_ReadNextAJPG(0, 0, &camera, flags, &extra, &time, b.data(), &lengthB, a.data(),
                                               &lengthA) == 1 &&
                   camera == 0 && lengthA > 0;
        });
    }

    void Close(std::chrono::milliseconds bound) {
        Timed("close", bound, [] { return ZorClient_Arch_Close(0) == 1; });
    }

private:
    template <class F>
    void Timed(const char* step, std::chrono::milliseconds bound, F ask) {
        const Clock::time_point start = Clock::now();
        const bool answered = ask();
        const double took = Seconds(Clock::now() - start);
        EXPECT_TRUE(answered) << "archive " << step << " failed after " << took << " s";
        EXPECT_LE(took, Seconds(bound)) << "s for the archive " << step;
    }

    std::chrono::milliseconds timeout_;
    int server_ = -1;
    bool loggedIn_ = false;
};

// Server list: a healthy server (client cameras 1 to 4), two that answer every request 1.5 s
// late, one that sends its replies a byte a second, one that never answers, one frozen with
// SIGSTOP for 20 s and one killed and started again on its port 20 s later (client cameras 5
// and 6, the first of each).
TEST(VantrelProgramBesideFailingServers, HealthyCamerasStayLiveTheArchiveAnswersAndFailedServersComeBackOnTime) {
    testsupport::TestServerChild healthy(0, {"--cameras", "4", "--first", "0"});
    testsupport::TestServerChild late1(0, {"--cameras", "2", "--first", "10", "--reply-delay-ms", "1500"});
    testsupport::TestServerChild late2(0, {"--cameras", "2", "--first", "20", "--reply-delay-ms", "1500"});
    testsupport::TestServerChild trickling(0, {"--cameras", "2", "--first", "30", "--trickle-bytes-per-second", "1"});
    testsupport::SilentServers silent(1);
    testsupport::TestServerChild frozen(0, {"--cameras", "2", "--first", "40"});
    const std::vector<std::string> restartedArguments{"--cameras", "2", "--first", "50"};
    auto restarted = std::make_unique<testsupport::TestServerChild>(0, restartedArguments);
    for (const auto* server : {&healthy, &late1, &late2, &trickling, &frozen, restarted.get()})
        ASSERT_TRUE(server->Started()) << server->Port();

    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving vantrel = StartServing(folder, ServerSettings({healthy.Port(), late1.Port(), late2.Port(),
                                                           trickling.Port(), silent.ports[0], frozen.Port(),
                                                           restarted->Port()},
                                                          "1 2 3 4 41 51"));
    ASSERT_TRUE(vantrel.program);
    testsupport::LoopbackClient web(vantrel.port);
    std::string session;
    ASSERT_TRUE(Eventually([&] { return !(session = Login(web)).empty(); }));
    const Clock::time_point loggedIn = Clock::now();

    CameraWatch healthyCamera(vantrel.port, session, 1), frozenCamera(vantrel.port, session, 5),
        restartedCamera(vantrel.port, session, 6);
    ASSERT_TRUE(Eventually([&] { return frozenCamera.BackFrom(loggedIn) && restartedCamera.BackFrom(loggedIn); }, 30s))
        << "the frozen or the restarted server's camera had no moving picture before its failure";

    const Clock::time_point failed = Clock::now();
    ASSERT_TRUE(frozen.Signal(SIGSTOP));
    restarted->Kill();
    // While the frozen server still counts as connected, the archive answers, and the healthy
    // camera's frames come without waiting on any other server.
    ArchiveClient archive(vantrel.port);
    ASSERT_TRUE(archive.LoggedIn());
    // A step that asks every server costs the longest share: a failing server's time-out
    // (10 s) while its connection or login is out, and the late servers' 1.5 s, once or twice.
    const auto everyServer = Scaled(15s);
    archive.OpenAtTheBeginning(everyServer);
    while (Clock::now() < failed + 20s) {
        archive.ReadNextOfCameraOne(Scaled(3s));
        std::this_thread::sleep_for(2s);  // a player's pace
    }
    const Clock::time_point returned = Clock::now();
    ASSERT_TRUE(frozen.Signal(SIGCONT));
    restarted = std::make_unique<testsupport::TestServerChild>(restarted->Port(), restartedArguments);
    ASSERT_TRUE(restarted->Started());

    // A server seen failing is repaired about 30 s after, whatever the other servers do: here
    // both failed during the start, whose loads end with the silent server's login time-out
    // (10 s), and the checks that see them failing begin then; the frozen one is seen failing
    // once its exchange has timed out (10 s more). Both are back about 20 s after their return.
    std::optional<Clock::time_point> frozenBack, restartedBack;
    Eventually([&] {
        frozenBack = frozenCamera.BackFrom(returned);
        restartedBack = restartedCamera.BackFrom(returned);
        return frozenBack && restartedBack;
    }, 45s);
    const auto after = [&](const std::optional<Clock::time_point>& back) {
        return back ? Seconds(*back - returned) : -1.0;
    };
    std::printf("failed %.1f s after the start, returned 20 s later; back after the return (-1: not within 45 s): "
                "frozen %.1f s, restarted %.1f s\n",
                Seconds(failed - vantrel.started), after(frozenBack), after(restartedBack));
    EXPECT_TRUE(frozenBack) << "the frozen server's camera was not back within 45 s of its return";
    EXPECT_TRUE(restartedBack) << "the restarted server's camera was not back within 45 s of its return";
    archive.OpenAtTheBeginning(everyServer);
    archive.ReadNextOfCameraOne(Scaled(3s));

    // The healthy camera had a new picture nearly every second from 5 s after the login on.
    const CameraWatch::Freshness live = healthyCamera.From(loggedIn + 5s);
    EXPECT_GE(live.fresh.size() * 100, static_cast<std::size_t>(live.taken) * 95)
        << live.fresh.size() << " of " << live.taken << " samples of the healthy camera had a new picture";
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0)) << vantrel.program->Errors();
}

// Server list: a healthy server (client cameras 1 to 4), three that accept and never answer,
// and one that sends its replies a byte a second. The failing servers' logins are out for
// the link's time-out at the start and again after their repair, about 40 s in; an older
// client that opens the archive every second, reads from it and closes it never waits for
// them: each step of the healthy camera's archive within 3 s all the while.
TEST(VantrelProgramBesideFailingServers, AnOlderClientsArchiveNeverWaitsForServersLoggingIn) {
    testsupport::TestServerChild healthy(0, {"--cameras", "4", "--first", "0"});
    testsupport::TestServerChild trickling(0, {"--cameras", "2", "--first", "30", "--trickle-bytes-per-second", "1"});
    std::vector<std::unique_ptr<testsupport::TestServerChild>> silent;
    for (const char* first : {"10", "20", "40"})
        silent.push_back(std::make_unique<testsupport::TestServerChild>(
            0, std::vector<std::string>{"--cameras", "2", "--first", first, "--silent"}));
    std::vector<int> ports{healthy.Port(), trickling.Port()};
    for (const auto& server : silent) ports.push_back(server->Port());
    ASSERT_TRUE(healthy.Started() && trickling.Started());
    for (const auto& server : silent) ASSERT_TRUE(server->Started());

    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving vantrel = StartServing(folder, ServerSettings(ports, "1 2 3 4"));
    ASSERT_TRUE(vantrel.program);
    testsupport::LoopbackClient web(vantrel.port);
    std::string session;
    ASSERT_TRUE(Eventually([&] { return !(session = Login(web)).empty(); }));
    ASSERT_TRUE(Eventually([&] { return !Thumbnail(web, session, 1).empty(); }));
    ArchiveClient archive(vantrel.port);
    ASSERT_TRUE(archive.LoggedIn());

    // The repair comes 15 checks of 2 s after the start's loads end with the failed logins
    // (10 s), and its logins are out for 10 s more: 60 s see them through.
    constexpr auto kBound = 3s;
    for (auto next = Clock::now(); Clock::now() < vantrel.started + 60s && !::testing::Test::HasFailure();
         next += 1s) {
        std::this_thread::sleep_until(next);  // the client's pace
        archive.OpenAtTheBeginning(kBound);
        for (int k = 0; k < 3; ++k) archive.ReadNextOfCameraOne(kBound);
        archive.Close(kBound);
    }
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0)) << vantrel.program->Errors();
}

}  // namespace
