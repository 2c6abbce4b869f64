// Live frames per second of the registry's GetFrames for 32 cameras of 640x480 JPEG from one
// test video server on loopback, beside the same 0x00F3 requests and replies exchanged through
// the protocol client alone (the limit), repetitions randomly interleaved in one run; prints
// the ratio of the median frame rates, registry / bare exchange, against the goal of 0.9.
#include "common/TextHelpers.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/TestVideoServer.h"
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kCameras = 32;
constexpr const char* kPassword = "bench";
constexpr double kGoal = 0.9;
// What the system's callers ask for: a plain JPEG comes back as it is, its header read.
constexpr int kOutputType = 7;

struct Setup {
    std::unique_ptr<testserver::TestVideoServer> server;
    std::unique_ptr<ZORLinker> linker;
    int rawServer = 0;
    std::vector<int> cameras;
};

Setup& Shared() {
    static Setup setup = [] {
        Setup s;
        testserver::ServerOptions options;
        options.password = kPassword;
        options.cameraCount = kCameras;
        options.fixturesFolder = testsupport::FixturesFolder();
        // The pictures are encoded once: what is timed is the exchange, not the server's encoder.
        options.frameSeconds = 1e6;
        s.server = std::make_unique<testserver::TestVideoServer>(options);
        if (!s.server->Start()) throw std::runtime_error("the test video server does not start");
        s.server->GetScenario().Change([](testserver::ScenarioState& state) {
            for (auto& p : state.profiles) p = testserver::CameraProfile{};  // 640x480 colour JPEG
            return 0;
        });

        ZORLinker::Options linkerOptions;
        linkerOptions.decoderFolder = testsupport::ProgramFolder() + "/";
        s.linker = std::make_unique<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), linkerOptions);
        int count = 0;
        s.linker->AddServer("127.0.0.1", 0, s.server->Port(), 0, kPassword, &count, false);
        s.linker->ConnectAll();
        for (int c = 1; c <= kCameras; ++c) s.cameras.push_back(c);

        // The bare exchange gets a connection of its own, logged in as the registry does.
        s.rawServer = ZorClient_OpenServerEx("", "127.0.0.1", s.server->Port(), 0x80000, 0, 715);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        zor::TSocketState state = 0;
        while (ZorClient_State(&state, s.rawServer), state != zor::kSocketConnected) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no connection");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        zor::TServerData info;
        const std::string code = NormalizePassword(kPassword);
        ZorClient_Data(&info, code.c_str(), s.rawServer);

        std::vector<CameraInfo> infos;
        while (s.linker->GetCameraInfos(&infos) != 0 || infos.size() != kCameras) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no cameras");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return s;
    }();
    return setup;
}

// One fetch of every camera; the frames and bytes delivered.
struct Delivery {
    std::int64_t frames = 0;
    std::int64_t bytes = 0;
};

bool FetchThroughRegistry(Setup& s, std::vector<TZorFrame>& frames, Delivery& d) {
    unsigned count = 0;
    if (s.linker->GetFrames(&count, s.cameras, &frames, kOutputType) != 0) return false;
    d.frames += count;
    for (unsigned i = 0; i < count; ++i) d.bytes += static_cast<std::int64_t>(frames[i].data.size());
    return true;
}

bool FetchBare(Setup& s, std::vector<zor::TRealCamReqFromServerEX>& records, Delivery& d) {
    records.assign(kCameras, zor::TRealCamReqFromServerEX{});
    for (int k = 0; k < kCameras; ++k) {
        zor::TRealCamReqFromServerEX& r = records[static_cast<std::size_t>(k)];
        r.camera = k;
        r.width = 3840;
        r.height = 2400;
        r.extendedMarker = 1;
    }
    int count = kCameras;
    unsigned char* data = nullptr;
    if (ZorClient_GetRealSerialAJPG_Ex(s.rawServer, &count, records.data(), &data) <= 0) return false;
    for (int i = 0; i < count && i < kCameras; ++i) {
        const std::int32_t picture = records[static_cast<std::size_t>(i)].part3Length;
        if (picture < 4) continue;
        ++d.frames;
        d.bytes += picture;
    }
    benchmark::DoNotOptimize(data);
    return true;
}

template <typename Fetch>
void Timed(benchmark::State& state, Fetch fetch) {
    Delivery d;
    for (auto _ : state)
        if (!fetch(d)) state.SkipWithError("a fetch failed");
    state.SetItemsProcessed(d.frames);
    state.SetBytesProcessed(d.bytes);
}

void RegistryGetFrames(benchmark::State& state) {
    std::vector<TZorFrame> frames;
    Timed(state, [&](Delivery& d) { return FetchThroughRegistry(Shared(), frames, d); });
}

void BareExchange(benchmark::State& state) {
    std::vector<zor::TRealCamReqFromServerEX> records;
    Timed(state, [&](Delivery& d) { return FetchBare(Shared(), records, d); });
}

BENCHMARK(RegistryGetFrames)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareExchange)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::InitializeInterleaved(argc, argv, "0.3");
    Shared();  // the servers and connections are made before anything is timed
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double registry = reporter.counters["RegistryGetFrames.items_per_second"];
    const double bare = reporter.counters["BareExchange.items_per_second"];
    const double ratio = bare > 0 ? registry / bare : 0;
    std::printf("\nframes per second (median): registry %.1f, bare exchange %.1f, ratio %.3f, goal %.2f: %s\n",
                registry, bare, ratio, kGoal, ratio >= kGoal ? "met" : "MISSED");
    benchmark::Shutdown();
    ZorClient_CloseAll();
    return 0;
}
