#pragma once
// What every benchmark program here shares: the run flags that make noisy machines give
// comparable figures, and a reporter that keeps the medians the final ratio is made of.
#include <benchmark/benchmark.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps the median real and CPU times and the median counters of every benchmark while the console
// shows the run as usual. Counters are kept as "<benchmark>.<counter>".
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
            realTimes[run.run_name.function_name] = run.GetAdjustedRealTime();
            cpuTimes[run.run_name.function_name] = run.GetAdjustedCPUTime();
            for (const auto& counter : run.counters)
                counters[run.run_name.function_name + "." + counter.first] = counter.second.value;
        }
    }
    std::map<std::string, double> realTimes;
    std::map<std::string, double> cpuTimes;
    std::map<std::string, double> counters;
};

// The value of "--name=value" (flag given as "--name="), or null when it is not there.
inline const char* FlagValue(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return argv[i] + std::strlen(flag);
    return nullptr;
}

// The command line with each default "--flag=value" added unless the user gave that flag.
// The strings live as long as `defaults`' owner; the result points into them and argv.
inline std::vector<char*> WithDefaultFlags(std::vector<char*> args, int argc, char** argv,
                                           std::initializer_list<std::string*> defaults) {
    for (std::string* flag : defaults)
        if (!FlagValue(argc, argv, flag->substr(0, flag->find('=') + 1).c_str())) args.push_back(flag->data());
    return args;
}

// Initialises the library with those flags for a program that compares two ways of doing
// one job: `repetitions` runs (twelve unless told), randomly interleaved, medians only, each
// at least minTime seconds; a flag the user gives wins.
inline void InitializeInterleaved(int argc, char** argv, const std::string& minTime, int repetitionCount = 12) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(repetitionCount), interleave = "--benchmark_enable_random_interleaving=true",
                time = "--benchmark_min_time=" + minTime, aggregates = "--benchmark_report_aggregates_only=true";
    args = WithDefaultFlags(args, argc, argv, {&repetitions, &interleave, &time, &aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
}

}  // namespace bench
