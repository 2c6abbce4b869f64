#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/program/ProgramSupport.h"
#include "tests/support/ChildWait.h"
#include "tests/support/FreePorts.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/SilentServers.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"

namespace {

using namespace programtest;

// Without a display the program cannot show its window: it says so before it ends.
TEST(VantrelProgram, WithoutADisplayItSaysSoAndEndsWithOne) {
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    std::ofstream(folder + "/settings.txt") << "[QELSettings]\nPort=" << testsupport::FindFreePortRun() << "\n";
    Started program(folder, "env -u DISPLAY -u WAYLAND_DISPLAY ./vantrel");
    EXPECT_TRUE(testsupport::ExitedWith(program.Wait(20s), 1));
    const std::string errors = program.Errors();
    EXPECT_NE(errors.find("vantrel: no usable display"), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// Vantrel beside a test video server, with one user who may see every camera.
class VantrelProgramWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        const int serverPort = StartTestServer(root, "server", "", server);
        ASSERT_GT(serverPort, 0);
        folder = ProgramFolder(root, "a");
        vantrel = StartServing(folder, ServerSettings({serverPort}), command);
        ASSERT_TRUE(vantrel.program);
        web = std::make_unique<testsupport::LoopbackClient>(vantrel.port);
        session = OpenSession(*web, "demo1234");
        ASSERT_FALSE(session.empty());
    }

    std::string Get(const std::string& path, std::chrono::milliseconds wait = 5s) { return ::Get(*web, path, wait); }

    // How Vantrel is started in its folder.
    std::string command = "./vantrel";
    testsupport::TempFolder root;
    std::unique_ptr<Started> server;
    std::string folder;
    Serving vantrel;
    std::unique_ptr<testsupport::LoopbackClient> web;
    std::string session;
};

TEST_F(VantrelProgramWithServer, ServesAThumbnailOfATestServerCamera) {
    std::string last;
    // A camera is asked of the server for two seconds after each request: a client that
    // asks again at once keeps it coming.
    EXPECT_TRUE(Eventually([&] {
        last = Get("/api/v1/session/" + session + "/cameras/1/thumbnail/1");
        const std::string picture = testsupport::BodyOf(last);
        return picture.size() > 2 && static_cast<unsigned char>(picture[0]) == 0xFF &&
               static_cast<unsigned char>(picture[1]) == 0xD8;
    }, 30s)) << last.substr(0, 200);
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0));
}

TEST_F(VantrelProgramWithServer, SigtermWithALiveStreamEndsWithStatusZeroAndLeavesNoChild) {
    std::unique_ptr<testsupport::LoopbackClient> player;
    const int pid = vantrel.program->Pid();
    std::vector<ProcessMark> children;
    std::string answer;
    ASSERT_TRUE(PlayUntil(vantrel.port, session, player, [&] { return !(children = DescendantsOf(pid)).empty(); },
                          answer)) << answer;

    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0)) << vantrel.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
    for (const ProcessMark& child : children) {
        SCOPED_TRACE(child.pid);
        EXPECT_FALSE(StillRuns(child));
    }
}

// Vantrel beside a healthy test video server, in slot 0, and servers that answer late or not
// at all after it.
class VantrelProgramBesideSlowServers : public ::testing::Test {
protected:
    void SetUp() override {
        healthyPort = StartTestServer(root, "healthy", "", healthy);
        ASSERT_GT(healthyPort, 0);
        folder = ProgramFolder(root, "a");
    }
    // The time since the program was started.
    Clock::duration Since() const { return Clock::now() - vantrel.started; }

    testsupport::TempFolder root;
    std::unique_ptr<Started> healthy;
    int healthyPort = 0;
    std::string folder;
    Serving vantrel;
};

// A server that answers every request 0.3 s late and one that never answers, beside the
// healthy one: a web login made 0.5 s after the start, while the servers still connect, is
// used once a second for a minute, and sees the healthy cameras and their pictures move all
// along.
TEST_F(VantrelProgramBesideSlowServers, ALateAndASilentServerLeaveAnEarlyLoginTheHealthyCamerasLive) {
    std::unique_ptr<Started> late;
    const int latePort = StartTestServer(root, "late", "--reply-delay-ms 300", late);
    ASSERT_GT(latePort, 0);
    testsupport::SilentServers silent(1);
    vantrel = StartServing(folder, ServerSettings({healthyPort, latePort, silent.ports[0]}));
    ASSERT_TRUE(vantrel.program);
    testsupport::LoopbackClient web(vantrel.port);
    std::this_thread::sleep_until(vantrel.started + 500ms);  // the login's moment, not a condition
    std::string session;
    ASSERT_TRUE(Eventually([&] { return !(session = Login(web)).empty(); }));
    const double loggedIn = std::chrono::duration<double>(Since()).count();

    // Second k of the run: the camera list named the healthy cameras and the picture differed
    // from the one two seconds before.
    struct Second {
        bool cameras = false;
        std::string picture;
        Clock::time_point taken;  // a loaded machine can take longer than a second for one
    };
    std::vector<Second> seconds;
    for (int k = 0; k < 60; ++k) {
        std::this_thread::sleep_until(vantrel.started + std::chrono::seconds(k + 1));  // once a second
        Second now;
        now.cameras = Get(web, "/api/v1/session/" + session + "/cameras").find("[1,2,3,4]") != std::string::npos;
        now.picture = Thumbnail(web, session);
        now.taken = Clock::now();
        seconds.push_back(std::move(now));
    }
    int counted = 0, moved = 0, listed = 0;
    std::string stood;
    for (std::size_t k = 4; k < seconds.size(); ++k) {  // from 5 s on
        ++counted;
        listed += seconds[k].cameras;
        // Against the last picture taken at least two seconds before this one.
        std::size_t before = k - 2;
        while (before > 0 && seconds[k].taken - seconds[before].taken < 2s) --before;
        const bool fresh = !seconds[k].picture.empty() && seconds[k].picture != seconds[before].picture;
        moved += fresh;
        if (!fresh) stood += " " + std::to_string(k + 1);
    }
    EXPECT_EQ(listed, counted) << "the camera list lacked the healthy cameras in some seconds";
    EXPECT_GE(moved * 100, counted * 95) << moved << " of " << counted << " seconds had a new picture; not at"
                                         << stood << " s (login at " << loggedIn << " s)";
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0)) << vantrel.program->Errors();
}

// Ten silent servers in the slots after the healthy one: its camera has a picture within 10 s
// of the start, and SIGTERM 15 s after the start ends the program within 5 s, as it should.
TEST_F(VantrelProgramBesideSlowServers, TenSilentServersLeaveTheHealthyCameraLiveAndAStopEndsTheProgramSoon) {
    testsupport::SilentServers silent(10);
    std::vector<int> ports{healthyPort};
    ports.insert(ports.end(), silent.ports.begin(), silent.ports.end());
    vantrel = StartServing(folder, ServerSettings(ports));
    ASSERT_TRUE(vantrel.program);
    testsupport::LoopbackClient web(vantrel.port);
    std::string session;
    const auto pictured = [&] {
        if (session.empty()) session = Login(web);
        return !session.empty() && !Thumbnail(web, session).empty();
    };
    while (!pictured() && Since() < 10s) std::this_thread::sleep_for(100ms);  // a poll step
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Since()).count(), 10000)
        << "ms without a picture of the healthy camera since the start";
    while (Since() < 15s) {
        pictured();  // a client that goes on asking
        std::this_thread::sleep_for(500ms);
    }
    const Clock::time_point signalled = Clock::now();
    const int status = vantrel.program->End(SIGTERM, 30s);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled).count(), 5000)
        << "ms from SIGTERM to the program's end";
    EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << vantrel.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
}

// Vantrel on an X display of its own, which can go away under it.
class VantrelProgramOnItsOwnDisplay : public VantrelProgramWithServer {
protected:
    void SetUp() override {
        temp = root.File("tmp");
        fs::create_directories(temp);
        // The display's number, chosen by the server itself among the free ones, comes on its
        // standard output.
        display = std::make_unique<Started>(root.Path(), "Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24", "x");
        std::string number;
        ASSERT_TRUE(Eventually([&] {
            number = ReadFile(root.File("outx.txt"));
            return !number.empty() && number.back() == '\n';
        })) << display->Errors();
        number.pop_back();
        command = "env DISPLAY=:" + number + " TMPDIR=" + temp + " ./vantrel";
        VantrelProgramWithServer::SetUp();
    }

    std::string temp;
    std::unique_ptr<Started> display;
};

// Whatever ends the program's X connection, here its display server killed with a live stream
// running: the program ends as on a stop, with one line on standard error that says why.
TEST_F(VantrelProgramOnItsOwnDisplay, LosingTheDisplayEndsItAsAStopDoes) {
    std::unique_ptr<testsupport::LoopbackClient> player;
    const int pid = vantrel.program->Pid();
    std::vector<ProcessMark> children;
    std::string answer;
    ASSERT_TRUE(PlayUntil(vantrel.port, session, player, [&] {
        return HoldsStreamFolder(temp) && !(children = DescendantsOf(pid)).empty();
    }, answer)) << answer;
    const std::string before = vantrel.program->Errors();

    display->End(SIGTERM);
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->Wait(25s), 0)) << vantrel.program->Errors();
    const std::string said = vantrel.program->Errors().substr(before.size());
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("vantrel: the display has gone"), std::string::npos) << said;
    EXPECT_TRUE(HoldsWindowSection(folder));
    ExpectNothingLeft(children, vantrel.port, temp);
}

// The resident memory of a process, in kB: now, and the most it has been.
struct Resident {
    long now = 0;
    long peak = 0;
};
Resident ResidentOf(int pid) {
    Resident r;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) r.now = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) r.peak = std::atol(line.c_str() + 6);
    }
    return r;
}

// Vantrel beside eight test servers of 66 cameras each, every server with a range of camera
// indices of its own and the servers' mix of every kind of picture (plain JPEG, JPEG with block
// updates, H.264 and MPEG-4 video), the last `slow` of them answering every request 0.3 s late,
// all 528 cameras listed for the clients, and a viewer of one camera: each camera is asked of
// its server as the server connects, and nobody watches the video cameras. The figures are the
// resident memory at its peak and once settled, in kB.
Resident EightServersOf66Cameras(int slow) {
    constexpr int kServers = 8;
    constexpr int kCameras = 66;
    testsupport::TempFolder root;
    std::vector<std::unique_ptr<Started>> servers(kServers);
    std::vector<int> ports;
    for (int k = 0; k < kServers; ++k) {
        const std::string late = k >= kServers - slow ? " --reply-delay-ms 300" : "";
        ports.push_back(StartTestServer(root, "s" + std::to_string(k),
                                        "--cameras " + std::to_string(kCameras) + " --first " +
                                            std::to_string(k * kCameras) + late,
                                        servers[static_cast<std::size_t>(k)]));
        if (ports.back() == 0) return {};
    }
    std::string cams;
    for (int c = 1; c <= kServers * kCameras; ++c) cams += (c > 1 ? " " : "") + std::to_string(c);
    const std::string settings = ServerSettings(ports, cams);
    const std::string folder = ProgramFolder(root, "a");
    Serving vantrel = StartServing(folder, settings);
    if (!vantrel.program) return {};
    const int pid = vantrel.program->Pid();
    testsupport::LoopbackClient web(vantrel.port);
    std::string session;
    EXPECT_TRUE(Eventually([&] { return !(session = Login(web)).empty(); }));
    // Every server connected and its cameras listed.
    EXPECT_TRUE(Eventually([&] {
        return Get(web, "/api/v1/session/" + session + "/cameras").find("," + std::to_string(kServers * kCameras) + "]") !=
               std::string::npos;
    }));

    // The viewer for 20 s from the start, then 6 s more for the figure it settles at: the start-up's
    // burst is over within a few seconds, and the allocator gives back what it left every 10 s.
    std::vector<long> settled;
    int pictures = 0;
    Resident figures;
    while (Clock::now() < vantrel.started + 26s) {
        pictures += !Thumbnail(web, session).empty();
        const Resident now = ResidentOf(pid);
        figures.peak = std::max(figures.peak, now.peak);
        if (Clock::now() > vantrel.started + 20s && now.now > 0) settled.push_back(now.now);
        std::this_thread::sleep_for(200ms);  // a viewer's pace
    }
    EXPECT_FALSE(settled.empty());
    if (!settled.empty()) {
        std::sort(settled.begin(), settled.end());
        figures.now = settled[settled.size() / 2];
    }
    EXPECT_GT(pictures, 0);
    EXPECT_TRUE(testsupport::ExitedWith(vantrel.program->End(SIGTERM), 0)) << vantrel.program->Errors();
    return figures;
}

// What the burst of the connects took is given back: the resident memory peaks within 1.5 times
// what the program keeps once it has settled (a video camera asked only as its server connects
// costs one picture, not a decoder), and servers that answer late cost little more to keep than
// prompt ones (their replies wait in no buffer of ours).
TEST(VantrelProgramMemory, EightServersOf66CamerasPeakWithinOneAndAHalfTimesTheSteadyFigureSlowOrNot) {
    const Resident healthy = EightServersOf66Cameras(0);
    const Resident slow = EightServersOf66Cameras(4);
    for (const auto& [name, figures] : {std::pair{"healthy", healthy}, std::pair{"4 slow", slow}}) {
        SCOPED_TRACE(name);
        ASSERT_GT(figures.now, 0);
        ASSERT_GT(figures.peak, 0);
        EXPECT_LE(figures.peak * 2, figures.now * 3) << "kB at the peak " << figures.peak << ", steady " << figures.now;
        std::printf("%s: resident kB: peak %ld, steady %ld\n", name, figures.peak, figures.now);
    }
    EXPECT_LE(slow.now * 2, healthy.now * 3) << "kB steady with 4 slow servers " << slow.now << ", healthy " << healthy.now;
}

}  // namespace
