// zor-testserver: the test video server as a program, for trying the system by hand.
//   zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] [--fixtures DIR] [JPEG-FOLDER]
// Prints the port it listens on (127.0.0.1) and serves until SIGINT or SIGTERM.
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

int Usage() {
    std::fprintf(stderr,
                 "usage: zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] "
                 "[--fixtures DIR] [JPEG-FOLDER]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    testserver::ServerOptions options;
    options.port = kDefaultPort;
    options.fixturesFolder = VANTREL_SOURCE_FIXTURES;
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
        } else if (!arg.empty() && arg[0] != '-' && options.jpegFolder.empty()) {
            options.jpegFolder = arg;
        } else {
            return Usage();
        }
    }

    platform::BlockStopSignals();
    testserver::TestVideoServer server(options);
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
