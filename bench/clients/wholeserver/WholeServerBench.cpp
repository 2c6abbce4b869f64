// The thumbnail route (route 6) of the whole server in one process, driven by wrk with 16
// keep-alive connections, beside the route's own two calls (RequestCamera, GetJpegSnapshot)
// kept 16 outstanding on as many threads as the pool has I/O threads, on the same live store
// with its JPEG keeping off (each call encodes), with a new picture every millisecond. With "camera" after the seconds, the cameras send 12
// pictures a second instead and wrk's 64 connections ask the route while the store keeps its
// JPEGs, then as long while it encodes every call.
#include "bench/support/CameraJpeg.h"
#include "clients/controller/QELController.h"
#include "clients/frames/FrameStorage.h"
#include "clients/listener/ConnectedClientsPool.h"
#include "common/JpegCompressor.h"
#include "common/JpegDecompressor.h"
#include "platform/ChildProcess.h"
#include "tests/clients/controller/ControllerFixture.h"
#include "tests/support/ChildWait.h"
#include "tests/support/LoopbackClient.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/TestVideoServer.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCameras = 8;
constexpr int kOutstanding = 16;
constexpr int kCameraConnections = 64;
constexpr double kCameraFrameSeconds = 1.0 / 12;
constexpr int kThreads = QEL::ConnectedClientsPool::kIoThreads;
constexpr int kPictures = 16;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

std::string Login(int port) {
    testsupport::LoopbackClient client(port);
    client.Send("GET /api/v1/session?password=bench HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string reply;
    while (reply.find("\"}") == std::string::npos && reply.find("\",\"") == std::string::npos) {
        const std::string more = client.Read(1);
        if (more.empty()) break;
        reply += more;
    }
    reply += client.Read(64, std::chrono::milliseconds(200));
    const std::size_t at = reply.find("\"id\":\"");
    return at == std::string::npos ? std::string() : reply.substr(at + 6, reply.find('"', at + 6) - at - 6);
}

struct Figures {
    double perSecond = 0;
    double medianUs = 0;
    double p99Us = 0;
    double maxUs = 0;
    long long errors = 0;
};

// 16 calls outstanding on as many threads as the pool has I/O threads: each completed call is
// submitted again at once, so a call's time runs from its submission, queue wait included, to
// its completion.
Figures Reference(zor_stuff::ZorHelper& helper, double seconds) {
    std::mutex lock;
    std::deque<Clock::time_point> queue(kOutstanding, Clock::now());
    std::vector<double> times;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            JpegCompressor compressor;
            JpegDecompressor decompressor;
            std::vector<std::uint8_t> out, w1, w2, w3, w4;
            std::vector<double> mine;
            for (int k = t;; ++k) {
                Clock::time_point submitted;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    submitted = queue.front();
                    queue.pop_front();
                }
                const int camera = 1 + k % kCameras;
                helper.RequestCamera(camera, true);
                int width = 128, height = 128, frameCamera = 0;
                double last = 0;
                helper.GetLiveFrames()->GetJpegSnapshot({IsFrameOfCamera, camera}, width, height, out, 0, last,
                                                        frameCamera, w1, w2, w3, w4, &compressor, &decompressor, 1,
                                                        75);
                const auto now = Clock::now();
                mine.push_back(std::chrono::duration<double, std::micro>(now - submitted).count());
                std::lock_guard<std::mutex> hold(lock);
                queue.push_back(now);
                if (now > end) break;
            }
            std::lock_guard<std::mutex> hold(lock);
            times.insert(times.end(), mine.begin(), mine.end());
        });
    for (auto& thread : threads) thread.join();
    std::sort(times.begin(), times.end());
    Figures f;
    f.perSecond = static_cast<double>(times.size()) / seconds;
    f.medianUs = times[times.size() / 2];
    f.p99Us = times[times.size() * 99 / 100];
    f.maxUs = times.back();
    return f;
}

// wrk with `connections` keep-alive connections for `seconds`, turning through the 8 cameras'
// route 6 addresses; perSecond 0 when it did not run. Started from the main thread: the
// child's death signal follows the thread that starts it.
Figures RunWrk(testsupport::TempFolder& folder, int port, const std::string& session, int connections,
               int seconds) {
    const std::string script = folder.File("route6.lua");
    const std::string results = folder.File("wrk.txt");
    std::filesystem::remove(results);
    std::ofstream(script) << "local paths = {}\n"
                             "for c = 1, " << kCameras << " do paths[c] = '/api/v1/session/" << session
                          << "/cameras/' .. c .. '/thumbnail/1' end\n"
                             "local k = 0\n"
                             "request = function() k = k % #paths + 1; return wrk.format('GET', paths[k]) end\n"
                             "done = function(summary, latency, requests)\n"
                             "  local f = io.open('" << results << "', 'w')\n"
                             "  f:write(string.format('%d %d %d %d %d %d\\n', summary.requests, summary.duration,\n"
                             "    latency:percentile(50), latency:percentile(99), latency.max,\n"
                             "    summary.errors.status + summary.errors.read + summary.errors.connect\n"
                             "      + summary.errors.write + summary.errors.timeout))\n"
                             "  f:close()\n"
                             "end\n";
    const int wrk = platform::StartChild({"/usr/bin/wrk", "-t4", "-c" + std::to_string(connections),
                                          "-d" + std::to_string(seconds) + "s", "-s", script,
                                          "http://127.0.0.1:" + std::to_string(port)});
    Figures f;
    if (wrk <= 0 || testsupport::WaitForChildEnd(wrk, std::chrono::seconds(seconds + 30)) < 0) {
        std::cerr << "wrk did not run\n";
        return f;
    }
    long long requests = 0, durationUs = 0, medianUs = 0, p99Us = 0, maxUs = 0;
    std::ifstream(results) >> requests >> durationUs >> medianUs >> p99Us >> maxUs >> f.errors;
    f.perSecond = durationUs > 0 ? requests * 1e6 / static_cast<double>(durationUs) : 0;
    f.medianUs = static_cast<double>(medianUs);
    f.p99Us = static_cast<double>(p99Us);
    f.maxUs = static_cast<double>(maxUs);
    return f;
}

void Print(const char* name, const Figures& f) {
    std::printf("%s: %.0f requests/s, median %.0f us, p99 %.0f us, max %.0f us, %lld errors\n", name, f.perSecond,
                f.medianUs, f.p99Us, f.maxUs, f.errors);
}

}  // namespace

int main(int argc, char** argv) {
    const int kSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const bool cameraRate = argc > 2 && std::string(argv[2]) == "camera";
    ResetEventLogForTests();
    testsupport::TempFolder folder;
    controllertest::ControllerWorld world(folder.Path());

    // The test server turns through a folder of camera-like JPEGs.
    const std::string pictures = folder.File("pictures");
    std::filesystem::create_directory(pictures);
    for (int k = 0; k < kPictures; ++k) {
        const std::vector<std::uint8_t> jpeg = bench::CameraJpeg(kWidth, kHeight, k);
        char name[32];
        std::snprintf(name, sizeof name, "/%02d.jpg", k);
        std::ofstream(pictures + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    testserver::ServerOptions serverOptions;
    serverOptions.password = "server";
    serverOptions.cameraCount = kCameras;
    serverOptions.fixturesFolder = testsupport::FixturesFolder();
    serverOptions.jpegFolder = pictures;
    serverOptions.frameSeconds = cameraRate ? kCameraFrameSeconds : 0.001;
    testserver::TestVideoServer videoServer(serverOptions);
    if (!videoServer.Start()) return 1;
    videoServer.GetScenario().Change([](testserver::ScenarioState& s) {
        for (auto& profile : s.profiles) profile = testserver::CameraProfile{};  // plain JPEG: the folder's pictures
    });
    world.Storage().WriteServers({{"127.0.0.1", "server", 524288, videoServer.Port()}});
    UserSettings users;
    users.users.push_back({"bench", 1, {}, 1, 1, 1, 1});
    world.Storage().WriteUsers(users);
    // Clients see the cameras only through the renumbering: client n is camera n here.
    world.Storage().WriteCameraMappings({1, {1, 2, 3, 4, 5, 6, 7, 8}});
    const int port = testsupport::FindFreePortRun();
    world.WritePort(std::to_string(port));

    ZORLinker::Options linkerOptions;
    linkerOptions.decoderFolder = testsupport::ProgramFolder() + "/";
    auto registry = std::make_shared<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), linkerOptions);
    controller::QELController::Options options = world.LoopbackOptions(registry);
    auto server = std::make_unique<controller::QELController>(&world.view, std::move(options));
    server->ApplyAppSettings();
    server->ApplyZorSettings();
    server->ApplyCameraSettings();
    zor_stuff::ZorHelper& helper = server->GetHelper();
    const bool ready = controllertest::Eventually(
        [&] {
            for (int c = 1; c <= kCameras; ++c) helper.RequestCamera(c, true);
            double last = 0;
            std::vector<std::uint8_t> bytes;
            int w = 0, h = 0, fc = 0, fmt = 0, col = 0;
            for (int c = 1; c <= kCameras; ++c)
                if (!helper.GetLiveFrames()->GetFrameIfNewer(c, last = 0, bytes, w, h, fc, fmt, col)) return false;
            return true;
        },
        std::chrono::seconds(20));
    const std::string session = Login(port);
    if (!ready || session.empty()) {
        std::cerr << "the server did not come up\n";
        return 1;
    }

    {
        testsupport::LoopbackClient probe(port);
        probe.Send("GET /api/v1/session/" + session + "/cameras/1/thumbnail/1 HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = probe.Read(12);
        std::cout << "first answer: " << answer << "\n";
        if (answer != "HTTP/1.1 200") return 1;
    }
    if (cameraRate) {
        const Figures kept = RunWrk(folder, port, session, kCameraConnections, kSeconds);
        helper.GetLiveFrames()->KeepSnapshots(false);
        const Figures fresh = RunWrk(folder, port, session, kCameraConnections, kSeconds);
        if (kept.perSecond <= 0 || fresh.perSecond <= 0) return 1;
        Print("route, JPEGs kept", kept);
        Print("route, encoding every call", fresh);
        std::printf("ratio requests/s: %.1f (goal >= 20); route p99 with JPEGs kept: %.0f us (goal <= 5000)\n",
                    kept.perSecond / fresh.perSecond, kept.p99Us);
    } else {
        const Figures route = RunWrk(folder, port, session, kOutstanding, kSeconds);
        if (route.perSecond <= 0) return 1;
        // The reference encodes every call, as a route whose pictures all change would: the
        // store's kept JPEGs would otherwise make it a copy, which no HTTP reply can match.
        helper.GetLiveFrames()->KeepSnapshots(false);
        const Figures reference = Reference(helper, kSeconds);
        Print("route", route);
        std::printf("reference: %.0f calls/s, median %.0f us, p99 %.0f us, max %.0f us\n", reference.perSecond,
                    reference.medianUs, reference.p99Us, reference.maxUs);
        std::printf("ratio requests/s: %.3f (goal >= 0.8); route p99 / reference median: %.2f (goal <= 3)\n",
                    route.perSecond / reference.perSecond, route.p99Us / reference.medianUs);
        // How far the machine alone spreads the same calls, for reading the goal above.
        std::printf("reference p99 / reference median: %.2f\n", reference.p99Us / reference.medianUs);
    }
    server.reset();
    registry.reset();
    videoServer.Stop();
    return 0;
}
