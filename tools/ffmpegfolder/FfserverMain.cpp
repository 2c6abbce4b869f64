// The "ffserver" of the program folder: ffserver -f <configuration>. Exits 1 when the
// configuration has no usable port or the port cannot be bound, 0 on SIGTERM or SIGINT.
#include "platform/StopSignals.h"
#include "tools/ffmpegfolder/FfserverStandIn.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "-f") {
        std::fprintf(stderr, "usage: ffserver -f <configuration>\n");
        return 1;
    }
    std::ifstream file(argv[2], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "ffserver: cannot read %s\n", argv[2]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string error;
    auto config = ffserver::ParseFfserverConfig(text, &error);
    if (!config) {
        std::fprintf(stderr, "ffserver: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    platform::BlockStopSignals();
    boost::asio::io_context io;
    ffserver::FfserverStandIn server(io, std::move(*config), &ffserver::SteadyMilliseconds);
    if (!server.Start()) {
        std::fprintf(stderr, "ffserver: cannot listen\n");
        return 1;
    }
    std::thread runner([&io] { io.run(); });
    platform::WaitForStopSignal();
    io.stop();
    runner.join();
    return 0;
}
