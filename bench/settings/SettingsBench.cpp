// WriteUserActions of 300 blocks over a settings.txt that holds the servers, users and an
// earlier list of 300 blocks, beside writing the same final file once through the atomic
// replace (the floor: one temporary file, one sync, one rename). Repetitions are randomly
// interleaved in one run; prints the ratio of the median times, writer / replace, against
// the goal of at most 1.5.
#include "bench/support/BenchSupport.h"
#include "common/SettingsStorage.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kGoal = 1.5;
constexpr int kBlocks = 300;

struct Files {
    std::string folder;
    std::string settings;
    std::string replaced;
    std::vector<BlockEntry> blocks;
    std::string finalContents;

    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        settings = folder + "/settings.txt";
        replaced = folder + "/replaced.txt";
        SettingsStorage storage(platform::Utf8ToWide(settings));
        std::vector<ServerSettingsEntry> servers;
        for (int k = 0; k < 31; ++k) servers.push_back({"10.1.0." + std::to_string(k), "password", 524288, 5001});
        storage.WriteServers(servers);
        UserSettings users;
        for (int k = 0; k < 32; ++k) users.users.push_back({"user" + std::to_string(k), 0, {1, 2, 3, 4}, 1, 1, 1, 1});
        storage.WriteUsers(users);
        std::vector<BlockEntry> earlier;
        for (int k = 0; k < kBlocks; ++k) {
            earlier.push_back({"192.168.1." + std::to_string(k % 250), 1, 46000.5 + k, 0.00694444});
            blocks.push_back({"172.16.0." + std::to_string(k % 250), 2, 46100.25 + k, 3650});
        }
        storage.WriteUserActions(earlier);
        const std::string before = Read(settings);
        storage.WriteUserActions(blocks);
        finalContents = Read(settings);
        platform::ReplaceWholeFile(settings, before, 0600);
        platform::ReplaceWholeFile(replaced, finalContents, 0600);
    }
    ~Files() { std::filesystem::remove_all(folder); }

    static std::string Read(const std::string& path) {
        std::string contents;
        platform::ReadWholeFile(path, &contents);
        return contents;
    }
};

Files& Shared() {
    static Files files;
    return files;
}

// Each write replaces the same 300 blocks: after the first one the file is the final file,
// and every later write does the whole work again (all keys deleted, all written).
void WriteUserActions(benchmark::State& state) {
    Files& files = Shared();
    SettingsStorage storage(platform::Utf8ToWide(files.settings));
    for (auto _ : state)
        if (!storage.WriteUserActions(files.blocks)) state.SkipWithError("the write failed");
}

void AtomicReplace(benchmark::State& state) {
    Files& files = Shared();
    for (auto _ : state)
        if (!platform::ReplaceWholeFile(files.replaced, files.finalContents, 0600))
            state.SkipWithError("the replace failed");
}

}  // namespace

BENCHMARK(WriteUserActions)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(AtomicReplace)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench::InitializeInterleaved(argc, argv, "0.2");
    Shared();  // the files are made before anything is timed
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double writer = reporter.realTimes["WriteUserActions"];
    const double replace = reporter.realTimes["AtomicReplace"];
    const double ratio = replace > 0 ? writer / replace : 0;
    std::printf("\nmedian time: WriteUserActions %.3f ms, atomic replace %.3f ms, ratio %.3f, goal at most %.2f: %s\n",
                writer, replace, ratio, kGoal, ratio <= kGoal ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
