// The cost of the registry's GetFrames as servers and cameras grow: 1 x 4, 1 x 32, 4 x 32,
// 16 x 32 and 31 x 16 (servers x cameras), every camera a 640x480 colour JPEG from a
// zor-testserver child process on loopback, so that the servers' work is not the registry's.
// Every call fetches every picture again; the timed sizes run side by side in one run, their
// repetitions interleaved. Prints the cost per camera of each size against
// the 1 x 32 case (goal: at most 1.5), and the resident memory and the thread count of this
// process in steady state at 31 x 16.
#include "bench/support/BenchSupport.h"
#include "common/TextHelpers.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestServerChild.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPassword = "scale";
constexpr int kOutputType = 7;  // what the system's callers ask for
constexpr double kGoal = 1.5;
// Long enough for the worker to poll every server a few times.
constexpr std::chrono::seconds kSteadyTime{6};

struct Size {
    int servers;
    int cameras;
    std::string Name() const { return std::to_string(servers) + "x" + std::to_string(cameras); }
};

const Size kSizes[] = {{1, 4}, {1, 32}, {4, 32}, {16, 32}, {31, 16}};

// One installation: its servers as child processes and a registry connected to them all.
struct Installation {
    Installation(Size size, bool worker) : size(size) {
        int count = 0;
        ZORLinker::Options options;
        options.startWorker = worker;
        options.decoderFolder = testsupport::ProgramFolder() + "/";
        // A timed call is a whole round: it takes in every server's reply, however long the
        // last one takes on a shared machine.
        options.liveGrace = std::chrono::minutes(10);
        linker = std::make_unique<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), options);
        for (int s = 0; s < size.servers; ++s) {
            const int first = Next(size.cameras);
            servers.push_back(std::make_unique<testsupport::TestServerChild>(
                0, std::vector<std::string>{"--password", kPassword, "--cameras", std::to_string(size.cameras),
                                            "--first", std::to_string(first), "--jpeg", "--frame-seconds",
                                            "1000000"}));
            if (!servers.back()->Started()) throw std::runtime_error("a test video server did not start");
            linker->AddServer("127.0.0.1", 0, servers.back()->Port(), 0, kPassword, &count, false);
            for (int c = 1; c <= size.cameras; ++c) cameras.push_back(first + c);
        }
        linker->ConnectAll();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::vector<CameraInfo> infos;
        while (linker->GetCameraInfos(&infos), infos.size() != cameras.size()) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the cameras did not come");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Every picture again: the registry asks as a client that holds none.
    std::int64_t Fetch() {
        linker->ResetAllCaches(true);
        unsigned count = 0;
        if (linker->GetFrames(&count, cameras, &frames, kOutputType) != 0) return -1;
        return count;
    }

    // Camera indices are one range over the installations alive together: each takes the
    // next ones.
    static int Next(int cameras) {
        const int first = nextCamera;
        nextCamera += cameras;
        return first;
    }
    static inline int nextCamera = 0;

    Size size;
    std::vector<std::unique_ptr<testsupport::TestServerChild>> servers;
    std::unique_ptr<ZORLinker> linker;
    std::vector<int> cameras;
    std::vector<TZorFrame> frames;
};

// A field of /proc/self/status ("VmRSS", "Threads"), as its number.
long ProcessStatus(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

void Fetching(benchmark::State& state, Installation* installation) {
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::int64_t got = installation->Fetch();
        if (got < static_cast<std::int64_t>(installation->cameras.size())) state.SkipWithError("frames missing");
        frames += got;
    }
    state.SetItemsProcessed(frames);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=8", interleave = "--benchmark_enable_random_interleaving=true",
                minTime = "--benchmark_min_time=0.2", aggregates = "--benchmark_report_aggregates_only=true";
    args = bench::WithDefaultFlags(args, argc, argv, {&repetitions, &interleave, &minTime, &aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    // The full installation alone, as the system runs it (the worker polling every server),
    // for the memory and threads of the process in steady state.
    long residentKb = 0, threads = 0;
    {
        Installation full(kSizes[4], true);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < kSteadyTime) full.Fetch();
        residentKb = ProcessStatus("VmRSS");
        threads = ProcessStatus("Threads");
    }
    Installation::nextCamera = 0;

    // The timed sizes side by side, without workers, whose polls would only add noise.
    std::vector<std::unique_ptr<Installation>> installations;
    for (const Size& size : kSizes) installations.push_back(std::make_unique<Installation>(size, false));

    for (auto& installation : installations)
        benchmark::RegisterBenchmark(("GetFrames/" + installation->size.Name()).c_str(), Fetching, installation.get())
            ->UseRealTime()
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMicrosecond);
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // CPU time is this process's own work, the registry's; real time adds the waits for
    // the servers, which share the machine.
    const auto perCamera = [&](std::map<std::string, double>& times, const Size& size) {
        return times["GetFrames/" + size.Name()] / (size.servers * size.cameras);
    };
    const double cpuReference = perCamera(reporter.cpuTimes, kSizes[1]);
    const double realReference = perCamera(reporter.realTimes, kSizes[1]);
    std::printf("\n| size | CPU us per call | CPU us per camera | CPU against 1 x 32 | real us per call | "
                "real against 1 x 32 |\n|---|---|---|---|---|---|\n");
    bool met = true;
    for (const Size& size : kSizes) {
        const double cpuRatio = cpuReference > 0 ? perCamera(reporter.cpuTimes, size) / cpuReference : 0;
        const double realRatio = realReference > 0 ? perCamera(reporter.realTimes, size) / realReference : 0;
        met = met && cpuRatio <= kGoal;
        std::printf("| %d x %d | %.0f | %.1f | %.2f | %.0f | %.2f |\n", size.servers, size.cameras,
                    reporter.cpuTimes["GetFrames/" + size.Name()], perCamera(reporter.cpuTimes, size), cpuRatio,
                    reporter.realTimes["GetFrames/" + size.Name()], realRatio);
    }
    std::printf("\nCPU cost per camera against 1 x 32, goal at most %.1f: %s\n", kGoal, met ? "met" : "MISSED");
    std::printf("31 x 16 in steady state, with the worker: resident memory %.1f MB (goal below 200 MB), %ld threads\n",
                residentKb / 1024.0, threads);
    benchmark::Shutdown();
    installations.clear();
    return 0;
}
