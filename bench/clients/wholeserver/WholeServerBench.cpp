// The thumbnail route (route 6) of the whole server in one process, driven by wrk with 16
// keep-alive connections, beside the route's own two calls (RequestCamera, GetJpegSnapshot)
// kept 16 outstanding on as many threads as the pool has I/O threads, on the same live store
// with its JPEG keeping off (each call encodes), with a new picture every millisecond. With "camera" after the seconds, the cameras send 12
// pictures a second instead and wrk's 64 connections ask the route while the store keeps its
// JPEGs, then as long while it encodes every call. With "nginx", one camera's kept thumbnail
// is asked in rounds beside nginx serving the same bytes as a static file, alternating.
#include "bench/support/CameraJpeg.h"
#include "clients/controller/QELController.h"
#include "clients/frames/FrameStorage.h"
#include "clients/listener/ConnectedClientsPool.h"
#include "common/JpegCompressor.h"
#include "common/JpegDecompressor.h"
#include "platform/ChildProcess.h"
#include "tests/clients/controller/ControllerFixture.h"
#include "tests/support/ChildWait.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/TestVideoServer.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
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
constexpr int kNginxWorkers = 4;
constexpr const char* kWrk = "/usr/bin/wrk";
constexpr const char* kNginx = "/usr/sbin/nginx";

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

std::string RoutePath(const std::string& session, int camera) {
    return "/api/v1/session/" + session + "/cameras/" + std::to_string(camera) + "/thumbnail/1";
}

// The body of a GET on a keep-alive connection; empty unless the answer is 200.
std::string Get(int port, const std::string& path) {
    testsupport::LoopbackClient client(port);
    const std::string reply = testsupport::Exchange(client, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                                    testsupport::LoopbackClient::kWait);
    return reply.compare(0, 12, "HTTP/1.1 200") == 0 ? testsupport::BodyOf(reply) : std::string();
}

// wrk with `connections` keep-alive connections for `seconds`, turning through `paths`;
// perSecond 0 when it did not run. Started from the main thread: the child's death signal
// follows the thread that starts it.
Figures RunWrk(testsupport::TempFolder& folder, int port, const std::vector<std::string>& paths, int connections,
               int seconds) {
    const std::string script = folder.File("route6.lua");
    const std::string results = folder.File("wrk.txt");
    std::filesystem::remove(results);
    std::ofstream lua(script);
    lua << "local paths = {";
    for (const std::string& path : paths) lua << "'" << path << "',";
    lua << "}\n"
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
    lua.close();
    const int wrk = platform::StartChild({kWrk, "-t4", "-c" + std::to_string(connections),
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// nginx as this user, on 127.0.0.1 at a free port, everything it writes in `dir`, serving
// `bytes` as /thumbnail.jpg with as many workers as the listener has I/O threads and the
// keep-alive connections kept for the whole run; its port, or 0 when it did not come up. `pid`
// is its master's once started.
int StartNginx(platform::ChildJob& job, const std::string& dir, const std::string& bytes, int& pid) {
    const std::string www = dir + "/www";
    std::filesystem::create_directories(www);
    std::ofstream(www + "/thumbnail.jpg", std::ios::binary) << bytes;
    const int port = testsupport::FindFreePortRun(1);
    std::ofstream conf(dir + "/nginx.conf");
    // The user line counts only for root, whose workers would otherwise read as nobody and
    // find the benchmark's private folder closed.
    if (geteuid() == 0) {
        const passwd* user = getpwuid(geteuid());
        const group* grp = getgrgid(getegid());
        if (user && grp) conf << "user " << user->pw_name << " " << grp->gr_name << ";\n";
    }
    conf << "worker_processes " << kNginxWorkers << ";\n"
         << "daemon off;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000000;\n"
         << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir << "/proxy;\n"
         << "  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir << "/uwsgi;\n"
         << "  scgi_temp_path " << dir << "/scgi;\n"
         << "  server { listen 127.0.0.1:" << port << "; root " << www << "; }\n"
         << "}\n";
    conf.close();
    pid = job.Start({kNginx, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"});
    if (pid <= 0) return 0;
    const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::seconds(10));
    while (Clock::now() < deadline) {
        try {
            if (Get(port, "/thumbnail.jpg") == bytes) return port;
        } catch (const std::exception&) {  // not listening yet
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a poll step
    }
    std::ifstream log(dir + "/error.log");
    std::cerr << "nginx did not come up: " << log.rdbuf() << "\n";
    return 0;
}

// The route of one camera beside nginx serving the same bytes, `rounds` times, the order
// turned each round so that neither side always runs on the warmer machine.
int NginxRounds(testsupport::TempFolder& folder, int port, const std::string& session, int seconds, int rounds) {
    const std::string path = RoutePath(session, 1);
    const std::string bytes = Get(port, path);
    if (bytes.empty()) {
        std::cerr << "the route gave no thumbnail\n";
        return 1;
    }
    platform::ChildJob job;
    int nginxPid = 0;
    // nginx's master ends its workers when asked to end; killed, as the job's close would, it
    // leaves them running on after the benchmark.
    const std::shared_ptr<void> stopNginx(nullptr, [&](void*) {
        if (nginxPid > 0) platform::StopChild(nginxPid, &job);
    });
    const int nginxPort = StartNginx(job, folder.File("nginx"), bytes, nginxPid);
    if (nginxPort == 0) return 1;
    std::printf("the same %zu bytes from both; wrk -t4 -c%d -d%ds, %d rounds\n", bytes.size(), kCameraConnections,
                seconds, rounds);
    std::vector<double> routeRate, nginxRate, routeP99, nginxP99, rateRatio, p99Ratio;
    for (int r = 0; r < rounds; ++r) {
        Figures route, nginx;
        for (int side = 0; side < 2; ++side) {
            if ((side + r) % 2 == 0)
                route = RunWrk(folder, port, {path}, kCameraConnections, seconds);
            else
                nginx = RunWrk(folder, nginxPort, {"/thumbnail.jpg"}, kCameraConnections, seconds);
        }
        if (route.perSecond <= 0 || nginx.perSecond <= 0 || route.p99Us <= 0) return 1;
        std::printf("round %d (%s first)\n", r + 1, r % 2 == 0 ? "route" : "nginx");
        Print("  route", route);
        Print("  nginx", nginx);
        routeRate.push_back(route.perSecond);
        nginxRate.push_back(nginx.perSecond);
        routeP99.push_back(route.p99Us);
        nginxP99.push_back(nginx.p99Us);
        rateRatio.push_back(route.perSecond / nginx.perSecond);
        p99Ratio.push_back(nginx.p99Us / route.p99Us);
        std::printf("  route / nginx requests/s %.3f, nginx / route p99 %.3f\n", rateRatio.back(), p99Ratio.back());
    }
    std::printf("medians: route %.0f requests/s, p99 %.0f us; nginx %.0f requests/s, p99 %.0f us\n",
                Median(routeRate), Median(routeP99), Median(nginxRate), Median(nginxP99));
    const double rate = Median(rateRatio), p99 = Median(p99Ratio);
    std::printf("median of the rounds: route / nginx requests/s %.3f (goal >= 1.0: %s), nginx / route p99 %.3f "
                "(goal >= 1.0: %s)\n",
                rate, rate >= 1.0 ? "met" : "missed", p99, p99 >= 1.0 ? "met" : "missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int kSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string mode = argc > 2 ? argv[2] : "";
    const bool besideNginx = mode == "nginx";
    const bool cameraRate = mode == "camera" || besideNginx;
    if (besideNginx) {
        for (const char* tool : {kWrk, kNginx})
            if (access(tool, X_OK) != 0) {
                std::printf("skipped: %s is missing (bash scripts/vantrel deps test installs it)\n", tool);
                return 0;
            }
    }
    ResetEventLogForTests();
    testsupport::TempFolder folder;
    controllertest::ControllerWorld world(folder.Path());

    // The test server turns through a folder of camera-like JPEGs.
    const std::string pictures = folder.File("pictures");
    std::filesystem::create_directory(pictures);
    // Beside nginx the camera sends one picture again and again, so the route's bytes stay
    // those that nginx serves.
    for (int k = 0; k < (besideNginx ? 1 : kPictures); ++k) {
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
        probe.Send("GET " + RoutePath(session, 1) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string answer = probe.Read(12);
        std::cout << "first answer: " << answer << "\n";
        if (answer != "HTTP/1.1 200") return 1;
    }
    std::vector<std::string> paths;
    for (int c = 1; c <= kCameras; ++c) paths.push_back(RoutePath(session, c));
    int result = 0;
    if (besideNginx) {
        result = NginxRounds(folder, port, session, kSeconds, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
    } else if (cameraRate) {
        const Figures kept = RunWrk(folder, port, paths, kCameraConnections, kSeconds);
        helper.GetLiveFrames()->KeepSnapshots(false);
        const Figures fresh = RunWrk(folder, port, paths, kCameraConnections, kSeconds);
        if (kept.perSecond <= 0 || fresh.perSecond <= 0) return 1;
        Print("route, JPEGs kept", kept);
        Print("route, encoding every call", fresh);
        std::printf("ratio requests/s: %.1f (goal >= 20); route p99 with JPEGs kept: %.0f us (goal <= 5000)\n",
                    kept.perSecond / fresh.perSecond, kept.p99Us);
    } else {
        const Figures route = RunWrk(folder, port, paths, kOutstanding, kSeconds);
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
    return result;
}
