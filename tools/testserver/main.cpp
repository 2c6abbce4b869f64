// zor-testserver: the test video server as a program, for trying the system by hand.
//   zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] [--fixtures DIR]
//                  [--jpeg] [--frame-seconds S] [--stall-live FILE] [JPEG-FOLDER]
// Prints the port it listens on (127.0.0.1) and serves until SIGINT or SIGTERM.
//   --jpeg           every camera sends 640x480 colour JPEG (else a mix of every kind)
//   --frame-seconds  how often live JPEG pictures change (0.2)
//   --stall-live     every live-picture reply stops in the middle of its first part, the
//                    connection left open and silent; FILE is made once such a reply is out
#include "platform/StopSignals.h"
#include "tools/testserver/TestVideoServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint16_t kDefaultPort = 5001;

bool ReadNumber(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < low || value > high) return false;
    out = value;
    return true;
}

bool ReadSeconds(const char* text, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != 0 || !(value > 0) || value > 1e9) return false;
    out = value;
    return true;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] "
                 "[--fixtures DIR] [--jpeg] [--frame-seconds S] [--stall-live FILE] [JPEG-FOLDER]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    testserver::ServerOptions options;
    options.port = kDefaultPort;
    options.fixturesFolder = VANTREL_SOURCE_FIXTURES;
    bool jpegOnly = false;
    std::string stallReport;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (arg == "--port" && hasValue && ReadNumber(argv[i + 1], 0, 65535, number)) {
            options.port = static_cast<std::uint16_t>(number);
            ++i;
        } else if (arg == "--password" && hasValue) {
            options.password = argv[++i];
        } else if (arg == "--cameras" && hasValue && ReadNumber(argv[i + 1], 1, 128, number)) {
            options.cameraCount = static_cast<int>(number);
            ++i;
        } else if (arg == "--first" && hasValue && ReadNumber(argv[i + 1], 0, 2047, number)) {
            options.firstCamera = static_cast<int>(number);
            ++i;
        } else if (arg == "--fixtures" && hasValue) {
            options.fixturesFolder = argv[++i];
        } else if (arg == "--jpeg") {
            jpegOnly = true;
        } else if (arg == "--stall-live" && hasValue) {
            stallReport = argv[++i];
        } else if (arg == "--frame-seconds" && hasValue && ReadSeconds(argv[i + 1], options.frameSeconds)) {
            ++i;
        } else if (!arg.empty() && arg[0] != '-' && options.jpegFolder.empty()) {
            options.jpegFolder = arg;
        } else {
            return Usage();
        }
    }

    if (!stallReport.empty()) {
        options.onStall = [stallReport](std::uint16_t) {
            if (std::FILE* report = std::fopen(stallReport.c_str(), "w")) std::fclose(report);
        };
    }
    platform::BlockStopSignals();
    testserver::TestVideoServer server(options);
    server.GetScenario().Change([&](testserver::ScenarioState& s) {
        if (jpegOnly)
            for (auto& profile : s.profiles) profile = testserver::CameraProfile{};
        if (!stallReport.empty()) s.faults[zor::command::kLivePictures] = {testserver::Fault::StallMidPart, -1};
    });
    if (!server.Start()) {
        std::fprintf(stderr, "zor-testserver: cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(options.port));
        return 1;
    }
    std::printf("zor-testserver: cameras %d to %d on 127.0.0.1, port %u\n", options.firstCamera + 1,
                options.firstCamera + options.cameraCount, static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    platform::WaitForStopSignal();
    server.Stop();
    return 0;
}
