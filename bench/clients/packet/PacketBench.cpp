// Live pictures per second of 0x00F3 for 32 cameras of 640x480 JPEG: served by the packet-
// protocol handler behind the client listener from frames already in the live store, beside
// a test video server that sends the same JPEG from its picture folder. The same protocol
// client asks both (48-byte records, frame time 0 so that every picture is sent, the
// pictures' own size so that nothing is re-encoded), repetitions randomly interleaved in
// one run; prints the ratio of the median rates, Vantrel / test server, against the goal 0.9.
#include "bench/support/BenchSupport.h"
#include "clients/frames/ArchiveSessionProvider.h"
#include "clients/frames/FrameStorage.h"
#include "clients/packet/ProxyZorClient.h"
#include "common/TextHelpers.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "serverlink/registry/IZorServerManager.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/TempFolder.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/TestPictures.h"
#include "tools/testserver/TestVideoServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCameras = 32;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kGoal = 0.9;
const std::string kPassword = "bench";

struct Setup {
    testsupport::TempFolder folder;
    std::vector<std::uint8_t> jpeg;
    std::unique_ptr<testserver::TestVideoServer> server;
    testsupport::ClientHarness harness;
    std::shared_ptr<zor_stuff::FrameStorage> live = std::make_shared<zor_stuff::FrameStorage>();
    std::unique_ptr<zor_stuff::ProxyZorClient> proxy;
    int vantrel = 0;
    int reference = 0;
    std::unique_ptr<unsigned char[]> data{new unsigned char[kCameras * kLiveDataBytesPerRecord]};
};

int ConnectAndLogin(int port, const std::string& code) {
    const int server = ZorClient_OpenServer("", "127.0.0.1", port, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    zor::TSocketState state = 0;
    while (ZorClient_State(&state, server), state != zor::kSocketConnected) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no connection");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    zor::TServerData info;
    if (ZorClient_Data(&info, code.c_str(), server) != 1) throw std::runtime_error("login refused");
    return server;
}

Setup& Shared() {
    static Setup s;
    static bool made = [] {
        testserver::JpegEncoder encoder;
        s.jpeg = encoder.Encode(testserver::MakePicture(1, 0, 0, kWidth, kHeight, false), kWidth, kHeight, false);
        std::ofstream(s.folder.Path() + "/picture.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.jpeg.data()), static_cast<std::streamsize>(s.jpeg.size()));

        testserver::ServerOptions options;
        options.password = kPassword;
        options.cameraCount = kCameras;
        options.jpegFolder = s.folder.Path();
        options.frameSeconds = 1e6;
        s.server = std::make_unique<testserver::TestVideoServer>(options);
        if (!s.server->Start()) throw std::runtime_error("the test video server does not start");
        s.server->GetScenario().Change([](testserver::ScenarioState& state) {
            for (auto& p : state.profiles) p = testserver::CameraProfile{};  // plain JPEG: the folder's picture
            return 0;
        });

        const std::string code = NormalizePassword(kPassword);
        testsupport::HarnessUser user;
        user.password = code;
        s.harness.Helper().AddUser(user);
        std::vector<std::pair<int, int>> renumbering;
        for (int c = 1; c <= kCameras; ++c) {
            renumbering.emplace_back(c, c);
            TZorFrame frame;
            frame.camera = c;
            frame.time = 45000.5;
            frame.width = kWidth;
            frame.height = kHeight;
            frame.format = kFormatJpeg;
            frame.colour = 1;
            frame.data = s.jpeg;
            s.live->Put(frame, {IsFrameOfCamera, c});
        }
        s.harness.Helper().SetRenumbering(renumbering);
        s.proxy = std::make_unique<zor_stuff::ProxyZorClient>(&s.harness, nullptr, &s.harness.Helper(), nullptr,
                                                              s.live, std::make_shared<zor_stuff::FrameStorage>(),
                                                              std::make_shared<zor_stuff::ArchiveSessionProvider>());
        s.harness.Start(s.proxy.get(), nullptr);

        s.vantrel = ConnectAndLogin(s.harness.Port(), code);
        s.reference = ConnectAndLogin(s.server->Port(), code);
        return true;
    }();
    (void)made;
    return s;
}

void AskPictures(benchmark::State& state, int server) {
    Setup& s = Shared();
    std::vector<zor::TRealCamReqFromServer> records(kCameras);
    std::int64_t pictures = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (int k = 0; k < kCameras; ++k) {
            records[static_cast<std::size_t>(k)] = zor::TRealCamReqFromServer{};
            records[static_cast<std::size_t>(k)].camera = k;
            records[static_cast<std::size_t>(k)].width = kWidth;
            records[static_cast<std::size_t>(k)].height = kHeight;
        }
        int count = kCameras;
        if (ZorClient_GetRealSerialAJPG(server, &count, records.data(), s.data.get()) != 1) {
            state.SkipWithError("a request failed");
            break;
        }
        if (count != kCameras) {
            state.SkipWithError("a picture is missing");
            break;
        }
        for (int k = 0; k < count; ++k) {
            if (records[static_cast<std::size_t>(k)].part3Length != static_cast<int>(s.jpeg.size())) {
                state.SkipWithError("not the folder's picture");
                break;
            }
            ++pictures;
            bytes += records[static_cast<std::size_t>(k)].part3Length;
        }
    }
    state.SetItemsProcessed(pictures);
    state.SetBytesProcessed(bytes);
}

void VantrelLivePictures(benchmark::State& state) { AskPictures(state, Shared().vantrel); }
void TestServerLivePictures(benchmark::State& state) { AskPictures(state, Shared().reference); }

BENCHMARK(VantrelLivePictures)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TestServerLivePictures)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::InitializeInterleaved(argc, argv, "0.3");
    Shared();  // servers and connections are made before anything is timed
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double vantrel = reporter.counters["VantrelLivePictures.items_per_second"];
    const double reference = reporter.counters["TestServerLivePictures.items_per_second"];
    const double ratio = reference > 0 ? vantrel / reference : 0;
    std::printf("\npictures per second (median): Vantrel %.1f, test server %.1f, ratio %.3f, goal %.2f: %s\n",
                vantrel, reference, ratio, kGoal, ratio >= kGoal ? "met" : "MISSED");
    benchmark::Shutdown();
    ZorClient_CloseAll();
    Shared().harness.Stop();
    return 0;
}
