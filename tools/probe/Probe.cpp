#include "tools/probe/Probe.h"

#include "common/TextHelpers.h"
#include "platform/Text.h"
#include "serverlink/registry/FrameConversion.h"
#include "serverlink/registry/ZorLinker.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Arguments {
    std::string host;
    int port = 0;
    std::string out;
    int waitSeconds = 10;
};

bool ParseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--host") args.host = value;
        else if (name == "--port") args.port = std::atoi(value);
        else if (name == "--out") args.out = value;
        else if (name == "--wait") args.waitSeconds = std::atoi(value);
        else return false;
    }
    return (argc % 2) == 1 && !args.host.empty() && args.port > 0 && args.port < 65536 &&
           !args.out.empty() && args.waitSeconds > 0;
}

using Clock = std::chrono::steady_clock;

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// Camera names are narrow texts of the system's code page; the terminal wants UTF-8.
std::string Printable(const std::string& name) { return platform::WideToUtf8(AnsiToWide(name)); }

bool WaitForCameras(ZORLinker& linker, Clock::time_point deadline, ServerState& state) {
    for (;;) {
        std::vector<ServerState> states;
        if (linker.GetServerStates(&states) == registry_result::kOk && states.size() == 1) {
            state = states[0];
            if (state.state == 3 && state.cameraCount > 0) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool AnyStatus(const std::vector<CameraInfo>& infos) {
    const zor::TCamStatusEntry none;
    for (const auto& info : infos)
        if (std::memcmp(&info.status, &none, sizeof none) != 0) return true;
    return false;
}

// The status comes with the registry worker's first poll, about a second after connecting.
void PrintCameras(std::FILE* out, ZORLinker& linker, std::vector<int>& present) {
    std::vector<CameraInfo> infos;
    const auto statusDeadline = Clock::now() + std::chrono::milliseconds(2500);
    while (linker.GetCameraInfos(&infos) != registry_result::kOk || (!AnyStatus(infos) && Clock::now() < statusDeadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& info : infos) {
        std::string name;
        linker.GetCameraName(info.camera, &name);
        const auto& s = info.status;
        std::fprintf(out, "camera %d \"%s\" present %d status %u %u %u %u %d %u %u %d %u %u\n", info.camera,
                    Printable(name).c_str(), info.present ? 1 : 0, s.byte0, s.byte1, s.byte2, s.byte3,
                    s.value4, s.byte6, s.byte7, s.value8, s.byte10, s.byte11);
        if (info.present) present.push_back(info.camera);
    }
}

// Coded-video cameras deliver their first decoded picture only on a later call, so the
// fetch is repeated until every camera has given one JPEG or the deadline passes.
bool SaveLiveFrames(std::FILE* out, ZORLinker& linker, const std::vector<int>& cameras,
                    const std::string& folder, Clock::time_point deadline) {
    std::set<int> missing(cameras.begin(), cameras.end());
    std::vector<TZorFrame> frames;
    while (!missing.empty()) {
        unsigned count = 0;
        if (linker.GetFrames(&count, cameras, &frames, 1) == registry_result::kOk) {
            for (unsigned i = 0; i < count; ++i) {
                const TZorFrame& f = frames[i];
                if (f.format != kFormatJpeg || missing.count(f.camera) == 0) continue;
                const std::string path = folder + "/camera-" + std::to_string(f.camera) + ".jpg";
                if (!WriteFile(path, f.data)) return false;
                std::fprintf(out, "frame camera %d %dx%d %zu bytes %s\n", f.camera, f.width, f.height, f.data.size(),
                            path.c_str());
                missing.erase(f.camera);
            }
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    for (const int camera : missing) std::fprintf(out, "frame camera %d missing\n", camera);
    return missing.empty();
}

bool SaveArchiveFrame(std::FILE* out, ZORLinker& linker, const std::vector<int>& cameras,
                      const std::string& folder) {
    double begin = 0;
    double end = 0;
    if (linker.ArchiveOpenClose(0, true) != registry_result::kOk ||
        linker.ArchiveGetInfo(0, &begin, &end) != registry_result::kOk ||
        linker.ArchiveFind(0, begin, true) != registry_result::kOk) {
        std::fprintf(out, "archive unavailable\n");
        return false;
    }
    int got = 0;
    TZorFrame frame;
    const int result = linker.ReadArchiveFrame(0, &got, cameras, true, 0, &frame, 1);
    if (result != registry_result::kOk || got != 1 || frame.data.empty()) {
        std::fprintf(out, "archive frame not read (%d)\n", result);
        return false;
    }
    const std::string path = folder + "/archive.jpg";
    std::fprintf(out, "archive camera %d %dx%d %zu bytes %s\n", frame.camera, frame.width, frame.height,
                frame.data.size(), path.c_str());
    return frame.format == kFormatJpeg && WriteFile(path, frame.data);
}

}  // namespace

int RunZorProbe(int argc, char** argv, std::FILE* out) {
    Arguments args;
    if (!ParseArguments(argc, argv, args)) {
        std::fprintf(stderr, "usage: zor-probe --host H --port P --out DIR [--wait SECONDS]\n"
                             "       (the password is taken from ZOR_PASSWORD)\n");
        return 2;
    }
    const char* password = std::getenv("ZOR_PASSWORD");
    const auto deadline = Clock::now() + std::chrono::seconds(args.waitSeconds);

    ZORLinker linker(2);
    int count = 0;
    if (!linker.IsLoaded() ||
        linker.AddServer(args.host, 0, args.port, 0, password ? password : "", &count, false) != 0) {
        std::fprintf(out, "server not added\n");
        return 1;
    }
    linker.ConnectAll();
    ServerState state;
    const bool connected = WaitForCameras(linker, deadline, state);
    std::fprintf(out, "server %d %s:%d state %d cameras %d..%d (%d)\n", state.serverId, args.host.c_str(), state.port,
                state.state, state.firstCamera, state.lastCamera, state.cameraCount);
    if (!connected) return 1;

    std::vector<int> present;
    PrintCameras(out, linker, present);
    const bool live = !present.empty() && SaveLiveFrames(out, linker, present, args.out, deadline);
    const bool archive = !present.empty() && SaveArchiveFrame(out, linker, present, args.out);
    std::fflush(out);
    return live && archive ? 0 : 1;
}
