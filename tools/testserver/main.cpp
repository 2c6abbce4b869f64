// zor-testserver: the test video server as a program, for trying the system by hand and as
// a child process of tests and benchmarks.
//   zor-testserver [--port P] [--password TEXT] [--cameras N] [--first K] [--fixtures DIR]
//                  [--jpeg] [--frame-seconds S] [--stall-live FILE] [--reply-delay-ms N] [--silent]
//                  [--trickle-bytes-per-second N] [JPEG-FOLDER]
// Prints the port it listens on (127.0.0.1) and serves until SIGINT or SIGTERM.
//   --jpeg           every camera sends 640x480 colour JPEG (else a mix of every kind)
//   --frame-seconds  how often live JPEG pictures change (0.2)
//   --stall-live     every live-picture reply stops in the middle of its first part, the
//                    connection left open and silent; FILE is made once such a reply is out
//   --reply-delay-ms every reply waits N ms before it goes out, as from a far site (0)
//   --silent         connections are accepted and read, and no request is ever answered
//   --trickle-bytes-per-second
//                    every reply goes out one byte at a time at N bytes a second (1..10000000),
//                    after the reply delay, as from a server that trickles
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
                 "[--fixtures DIR] [--jpeg] [--frame-seconds S] [--stall-live FILE] [--reply-delay-ms N] "
                 "[--silent] [--trickle-bytes-per-second N] [JPEG-FOLDER]\n",
                 reason.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    testserver::ServerOptions options;
    options.port = kDefaultPort;
    options.fixturesFolder = VANTREL_SOURCE_FIXTURES;
    testserver::ProgramSwitches switches;
    std::string reason = testserver::ParseServerArguments(argc, argv, options, switches);
    if (reason.empty()) reason = testserver::CheckServerFolders(options);
    if (!reason.empty()) return Refuse(reason);

    if (!switches.stallReport.empty()) {
        options.onStall = [report = switches.stallReport](std::uint16_t) {
            if (std::FILE* made = std::fopen(report.c_str(), "w")) std::fclose(made);
        };
    }
    platform::BlockStopSignals();
    testserver::TestVideoServer server(options);
    server.GetScenario().Change([&](testserver::ScenarioState& s) {
        if (switches.jpegOnly)
            for (auto& profile : s.profiles) profile = testserver::CameraProfile{};
        if (!switches.stallReport.empty())
            s.faults[zor::command::kLivePictures] = {testserver::Fault::StallMidPart, -1};
        s.replyDelay = std::chrono::milliseconds(switches.replyDelayMs);
        s.silent = switches.silent;
    });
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
