// Start of an HLS stream, from the live request to the reply with the first playlist that
// holds a segment, in phases, beside ffmpeg started with the same command and fed the same
// frames directly. Medians of repeated starts.
#include "clients/http/HttpRequest.h"
#include "clients/streaming/ChildCommands.h"
#include "clients/streaming/FFRunner.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "serverlink/decode/ZorFrame.h"
#include "tests/support/TestPaths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFfmpegFolder = testsupport::ProgramFolder() + "/ffmpeg";

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// A 640x480 YUYV picture with 2 bytes per pixel. The even bytes (luma) follow the pixel index and
// shift by 5 for each frame n. The odd bytes (U and V) stay at 128, the middle of their range, so
// the frames are grey and change every time.
std::vector<std::uint8_t> Picture(int n) {
    std::vector<std::uint8_t> picture(640 * 480 * 2);
    for (std::size_t k = 0; k < picture.size(); k += 2) {
        picture[k] = static_cast<std::uint8_t>(k / 2 + n * 5);
        picture[k + 1] = 128;
    }
    return picture;
}

// True once playlist.m3u8 in the folder names any .ts file; a missing file reads as empty and
// gives false.
bool PlaylistHasSegment(const std::string& folder) {
    std::ifstream file(folder + "/playlist.m3u8");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.find(".ts") != std::string::npos;
}

// Whether a connection to the loopback port is established (the supplier reached ffmpeg).
bool Established(int port) {
    // Reads the IPv4 TCP table. The port is matched as the last 5 characters of the local address
    // in upper-case hex, so 8080 becomes :1F90. State 01 is established, which leaves out the
    // listening socket (0A), so this turns true only once ffmpeg has accepted a connection. The
    // header line never matches.
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "01" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
    }
    return false;
}

// Polls the condition every 1 ms and returns the time it stopped. On a timeout that time is the
// deadline, so a phase that never happened shows as about the limit rather than as an error.
template <class Condition>
Clock::time_point When(Condition condition, std::chrono::seconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (!condition() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);  // a poll step
    return Clock::now();
}

// Client pool that stamps the first reply whose bytes contain .ts, which is the playlist with a
// segment. The mutex guards reply, which runner threads set and the main thread reads.
struct Recorder : interfaces::InterfaceConnectedClientsPool {
    std::mutex mutex;
    std::optional<Clock::time_point> reply;
    bool SendToClient(unsigned, const std::uint8_t* data, std::size_t length) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reply && std::string(reinterpret_cast<const char*>(data), length).find(".ts") != std::string::npos)
            reply = Clock::now();
        return true;
    }
    bool SendToClient(unsigned id, const std::vector<std::uint8_t>& bytes) override {
        return SendToClient(id, bytes.data(), bytes.size());
    }
    void DisconnectClient(unsigned) override {}
};

// Stamps the first RequestCamera call, which is used below as the moment the pump grouped the
// stream.
struct Bridge : interfaces::InterfaceZorHelper {
    std::mutex mutex;
    std::optional<Clock::time_point> firstRequest;
    std::vector<CameraInfo> GetCameraInfos() override { return {}; }
    void RequestCamera(int, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!firstRequest) firstRequest = Clock::now();
    }
    bool FillSessionRights(std::string, meta::SessionInfo*) override { return false; }
    int GetPacketHeaderSize() override { return 80; }
};

// Four back-to-back intervals. Each starts where the previous one ended, so their sum is always
// the time from the request to the reply.
struct Phases {
    double child = 0, firstFrame = 0, playlist = 0, reply = 0;
};

Phases StartOurs() {
    Recorder controller;
    Bridge bridge;
    auto store = std::make_shared<zor_stuff::FrameStorage>();
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        const auto start = Clock::now();
        for (int n = 0; !stop; ++n) {
            TZorFrame frame;
            frame.camera = 1;
            frame.time = 46000.0 + n / 86400.0 / 12;
            frame.width = 640;
            frame.height = 480;
            frame.format = kFormatYuyv;
            frame.data = Picture(n);
            store->Put(frame, {IsFrameOfCamera, 1});
            std::this_thread::sleep_until(start + (n + 1) * 1000ms / 12);  // the frame rate
        }
    });
    Phases phases;
    {
        ffmpeg::FFRunnerOptions options;
        options.ffmpegFolder = kFfmpegFolder;
        ffmpeg::FFRunner runner(&controller, &bridge, store, options);
        // std::rand() % 1000 gives 0 to 999 ms. std::rand is never seeded here, so the delays
        // follow the same sequence in each process.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 1000));  // any phase of the pump
        HttpRequest request;
        const auto t0 = Clock::now();
        runner.Request(1, "s1", 1, "m3u8mpeg4", request);
        // at(0) needs Request to have made the stream before it returns; it throws otherwise.
        const auto stream = runner.CopyStreams().at(0);
        // The When calls run one after another, so each time point is no earlier than the one
        // before it, and a condition that is already true returns at once.
        const auto child = When([&] {
            const auto ids = stream->ProcessIds();
            return !ids.empty() && ids[0] != 0;
        });
        const auto connected = When([&] { return Established(stream->InputPort()); });
        const auto playlist = When([&] { return PlaylistHasSegment(stream->WorkFolder()); });
        const auto reply = When([&] {
            std::lock_guard<std::mutex> lock(controller.mutex);
            return controller.reply.has_value();
        });
        Clock::time_point regroup;
        {
            std::lock_guard<std::mutex> lock(bridge.mutex);
            // Without any RequestCamera call the request time is used, which leaves connected to
            // decide the first frame.
            regroup = bridge.firstRequest.value_or(t0);
        }
        // The first frame reaches ffmpeg once the pump has grouped the stream and the supplier
        // has connected, on one of its retries a second apart.
        const auto firstFrame = std::max(regroup, connected);
        phases.child = Seconds(t0, child);
        phases.firstFrame = Seconds(child, firstFrame);
        phases.playlist = Seconds(firstFrame, playlist);
        phases.reply = Seconds(playlist, reply);
    }
    stop = true;
    camera.join();
    return phases;
}

// Seconds to the playlist with a segment, and to ffmpeg listening.
std::pair<double, double> StartReference(int port) {
    // The reference gets its own folder under the system temp path, built from the same command
    // builder. The folder is cleared first so that no earlier playlist counts.
    const std::string folder = std::filesystem::temp_directory_path() / ("stream_start_ref_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string command =
        ffmpeg::BuildFfmpegHlsCommand(ffmpeg::StreamKey{1, 0, 0, 0, ffmpeg::kFormatHls}, port, kFfmpegFolder, folder);
    const auto t0 = Clock::now();
    const int pid = platform::StartChild(platform::SplitCommandLine(command));
    int fd = -1;
    // Each attempt uses a new socket, closed on failure. Success leaves fd open for the feed, and
    // the time taken is what ffmpeg needs to start listening.
    When([&] {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
        close(fd);
        fd = -1;
        return false;
    });
    const double listening = Seconds(t0, Clock::now());
    std::atomic<bool> stop{false};
    // Sends raw pictures at 12 a second and resumes partial sends. MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE, and any error ends the thread. If connect never
    // succeeded, fd stays -1 and nothing is sent.
    std::thread feed([&] {
        const auto start = Clock::now();
        for (int n = 0; !stop && fd >= 0; ++n) {
            const auto picture = Picture(n);
            for (std::size_t sent = 0; sent < picture.size();) {
                const ssize_t count = send(fd, picture.data() + sent, picture.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) return;
                sent += static_cast<std::size_t>(count);
            }
            std::this_thread::sleep_until(start + (n + 1) * 1000ms / 12);  // the frame rate
        }
    });
    const auto playlist = When([&] { return PlaylistHasSegment(folder); });
    stop = true;
    feed.join();
    if (fd >= 0) close(fd);
    platform::StopChild(pid, nullptr);
    std::filesystem::remove_all(folder);
    return {Seconds(t0, playlist), listening};
}

// Works on a copy. For an even count this is the upper of the two middle values, e.g. index 2 of
// 4. runs is at least 1, so values is never empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-number, which max raises to 1.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string temp = std::filesystem::temp_directory_path() / ("stream_start_" + std::to_string(getpid()));
    std::filesystem::create_directories(temp);
    SetTempFolderOverride(temp);
    std::vector<double> child, firstFrame, playlist, reply, total, adjusted, reference;
    for (int run = 0; run < runs; ++run) {
        const Phases p = StartOurs();
        const double sum = p.child + p.firstFrame + p.playlist + p.reply;
        child.push_back(p.child);
        firstFrame.push_back(p.firstFrame);
        playlist.push_back(p.playlist);
        reply.push_back(p.reply);
        total.push_back(sum);
        // Each run pairs our start with a reference started on a port from FindFreePort.
        const auto [referenceTotal, listening] = StartReference(FindFreePort());
        // The waits as they fell: of the first-frame phase, what ffmpeg did not need to start
        // listening anyway, and the reply's lag behind the playlist (the poll step).
        const double waits = std::max(0.0, p.firstFrame - listening) + p.reply;
        adjusted.push_back(sum - waits);
        reference.push_back(referenceTotal);
        std::printf("run %d: child %.3f, first frame %.3f, playlist %.3f, reply %.3f; total %.3f, less waits %.3f; "
                    "reference %.3f s\n",
                    run + 1, p.child, p.firstFrame, p.playlist, p.reply, sum, adjusted.back(), reference.back());
    }
    // The ratio divides the two medians; it is not the median of per-run ratios.
    std::printf("median: child %.3f, first frame %.3f, playlist %.3f, reply %.3f; total %.3f, less waits %.3f; "
                "reference %.3f s; ratio %.2f (goal at most 1.15)\n",
                Median(child), Median(firstFrame), Median(playlist), Median(reply), Median(total), Median(adjusted),
                Median(reference), Median(adjusted) / Median(reference));
    SetTempFolderOverride(std::nullopt);
    std::filesystem::remove_all(temp);
    return 0;
}
