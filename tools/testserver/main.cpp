// zor-testserver: the test video server as a program, for trying the system by hand.
//   zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] [--fixtures DIR] [JPEG-FOLDER]
// Prints the port it listens on (127.0.0.1) and serves until SIGINT or SIGTERM.
#include "platform/StopSignals.h"
#include "tools/testserver/ServerArguments.h"
#include "tools/testserver/TestVideoServer.h"

#include <cstdio>
#include <string>

namespace {

constexpr std::uint16_t kDefaultPort = 5001;

int Refuse(const std::string& reason) {
    std::fprintf(stderr,
                 "zor-testserver: %s\n"
                 "usage: zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] "
                 "[--fixtures DIR] [JPEG-FOLDER]\n",
                 reason.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    testserver::ServerOptions options;
    options.port = kDefaultPort;
    options.fixturesFolder = VANTREL_SOURCE_FIXTURES;
    std::string reason = testserver::ParseServerArguments(argc, argv, options);
    if (reason.empty()) reason = testserver::CheckServerFolders(options);
    if (!reason.empty()) return Refuse(reason);

    platform::BlockStopSignals();
    testserver::TestVideoServer server(options);
    if (!server.Start()) {
        std::fprintf(stderr, "zor-testserver: cannot listen on 127.0.0.1:%u\n", static_cast<unsigned>(options.port));
        return 1;
    }
    std::printf("zor-testserver: cameras %d to %d on 127.0.0.1, port %u, password %s\n", options.firstCamera + 1,
                options.firstCamera + options.cameraCount, static_cast<unsigned>(server.Port()),
                options.password.empty() ? "empty" : "as given");
    std::fflush(stdout);
    platform::WaitForStopSignal();
    server.Stop();
    return 0;
}
