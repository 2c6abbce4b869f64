// CPU per HLS stream of 640x480 at 12 frames a second: the gateway's own share (pump,
// conversions, supplier writes, runner threads) and its ffmpeg children's, apart, with a
// camera stand-in per stream filling the live store.
#include "clients/streaming/FFRunner.h"
#include "clients/http/HttpRequest.h"
#include "serverlink/decode/ZorFrame.h"
#include "tests/support/TestPaths.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Client pool that accepts every reply and drops it, so nothing is sent on a socket.
struct Quiet : interfaces::InterfaceConnectedClientsPool {
    bool SendToClient(unsigned, const std::uint8_t*, std::size_t) override { return true; }
    bool SendToClient(unsigned, const std::vector<std::uint8_t>&) override { return true; }
    void DisconnectClient(unsigned) override {}
};

// Bridge with no cameras and no session rights, whose RequestCamera does nothing; the frames come
// from the store that the camera thread fills.
struct NoBridge : interfaces::InterfaceZorHelper {
    std::vector<CameraInfo> GetCameraInfos() override { return {}; }
    void RequestCamera(int, bool) override {}
    bool FillSessionRights(std::string, meta::SessionInfo*) override { return false; }
    int GetPacketHeaderSize() override { return 80; }
};

// User plus system CPU time of every thread in this process. RUSAGE_SELF leaves out child
// processes, so ffmpeg's share is read from /proc separately.
double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Cuts at the last ')' because the command name may hold spaces or brackets. The 11 fields after
// it lead to utime and stime, counted in clock ticks: for example, 250 + 50 ticks at 100 a second
// give 3.0 s. A child that is gone reads as empty text and gives 0.
double ChildCpuSeconds(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int k = 0; k < 11; ++k) fields >> skip;  // state .. cmajflt
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Prints CPU per stream as a percent of one core: the CPU seconds gained over the window, divided
// by the wall seconds and by the number of streams, times 100. For example, 4 s over 10 s for 8
// streams gives 5.0.
void Measure(int streams, int seconds) {
    const std::string temp = std::filesystem::temp_directory_path() / ("stream_cpu_" + std::to_string(getpid()));
    std::filesystem::create_directories(temp);
    SetTempFolderOverride(temp);
    Quiet controller;
    NoBridge bridge;
    auto store = std::make_shared<zor_stuff::FrameStorage>();
    std::atomic<bool> stop{false};
    std::thread cameras([&] {
        // One YUYV picture is shared by all cameras. Only its even bytes, the luma, are rewritten,
        // shifted by 5 per frame, so consecutive frames differ at every pixel.
        std::vector<std::uint8_t> picture(640 * 480 * 2);
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; !stop; ++n) {
            for (std::size_t k = 0; k < picture.size(); k += 2) picture[k] = static_cast<std::uint8_t>(k / 2 + n * 5);
            for (int camera = 1; camera <= streams; ++camera) {
                TZorFrame frame;
                frame.camera = camera;
                // Rises by 1/(86400*12) per frame, so 12 frames add 1/86400.
                frame.time = 46000.0 + n / 86400.0 / 12;
                frame.width = 640;
                frame.height = 480;
                frame.format = kFormatYuyv;
                frame.data = picture;
                store->Put(frame, {IsFrameOfCamera, camera});
            }
            // Deadlines count from start, so a late frame does not delay the later ones.
            // Multiplying before dividing keeps each deadline within 1 ms: for example, frame 11
            // is due at 12000 / 12 = 1000 ms.
            std::this_thread::sleep_until(start + (n + 1) * 1000ms / 12);  // the frame rate
        }
    });
    {
        ffmpeg::FFRunnerOptions options;
        options.ffmpegFolder = testsupport::ProgramFolder() + "/ffmpeg";
        // Declared in this block, so the runner is destroyed while the camera thread still fills
        // the store.
        ffmpeg::FFRunner runner(&controller, &bridge, store, options);
        HttpRequest request;
        for (int camera = 1; camera <= streams; ++camera)
            runner.Request(camera, "s" + std::to_string(camera), camera, "m3u8mpeg4", request);
        std::this_thread::sleep_for(4s);  // children started, pump regrouped, encoders warm
        // Child ids are taken once, after the warm-up; children started later are not summed.
        std::vector<std::uint32_t> pids;
        for (const auto& stream : runner.CopyStreams())
            for (const std::uint32_t pid : stream->ProcessIds()) pids.push_back(pid);
        auto children = [&] {
            double total = 0;
            for (const std::uint32_t pid : pids) total += ChildCpuSeconds(pid);
            return total;
        };
        const double ownStart = OwnCpuSeconds(), childStart = children();
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double own = (OwnCpuSeconds() - ownStart) / wall / streams * 100;
        const double child = (children() - childStart) / wall / streams * 100;
        std::printf("%d stream(s): per stream %.1f %% of a core in Vantrel, %.1f %% in ffmpeg (%zu children)\n",
                    streams, own, child, pids.size());
    }
    stop = true;
    cameras.join();
    SetTempFolderOverride(std::nullopt);
    std::filesystem::remove_all(temp);
}

}  // namespace

int main(int argc, char** argv) {
    // A missing, non-numeric or non-positive argument gives 10 s windows.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    for (const int streams : {1, 8}) Measure(streams, seconds > 0 ? seconds : 10);
    return 0;
}
