/*
 * Checks one video server through the registry linker, end to end. It parses the arguments, reads
 * the password from the environment, adds and connects the server, and polls until the server
 * reports cameras. It then prints every camera's status, saves one JPEG per present camera and one
 * archive JPEG. One deadline, taken after ConnectAll, bounds every wait and every retry of a busy
 * registry. A failure prints one reason line to `out` and yields 1; refused arguments go to stderr
 * and yield 2.
 */
#include "tools/probe/Probe.h"

#include "common/JpegCompressor.h"
#include "common/TextHelpers.h"
#include "platform/BlockingSocket.h"
#include "platform/Text.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "serverlink/registry/FrameConversion.h"
#include "serverlink/registry/ZorLinker.h"
#include "tools/WholeNumber.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Quality given to EncodeBgrAsJpeg for frames that arrive decoded rather than already as JPEG.
constexpr int kJpegQuality = 90;
// Upper bound for --wait, in seconds.
constexpr int kLongestWait = 3600;

// Port 0 and the empty strings mean "not given"; ParseArguments checks for them only after all
// pairs are read.
struct Arguments {
    std::string host;
    int port = 0;
    std::string out;
    int waitSeconds = 10;
};

// Writes `out` only when the helper accepts the text, so a refused value leaves the earlier value
// in place.
bool ReadWholeNumber(const char* text, long low, long high, int& out) {
    const auto value = tools::ReadWholeNumber(text, low, high);
    if (value) out = static_cast<int>(*value);
    return value.has_value();
}

// The reason the arguments are refused, or empty when they are fine.
std::string ParseArguments(int argc, char** argv, Arguments& args) {
    // Arguments come as name/value pairs, so `i` steps by two. A repeated name overwrites the
    // earlier value: "--port 80 --port 81" keeps 81.
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        // A trailing name with no value is refused rather than ignored.
        if (i + 1 >= argc) return name + " wants a value";
        const char* value = argv[i + 1];
        if (name == "--host") {
            args.host = value;
        } else if (name == "--port") {
            if (!ReadWholeNumber(value, 1, 65535, args.port))
                return "--port wants a whole number 1..65535, not \"" + std::string(value) + "\"";
        } else if (name == "--out") {
            args.out = value;
        } else if (name == "--wait") {
            if (!ReadWholeNumber(value, 1, kLongestWait, args.waitSeconds))
                return "--wait wants whole seconds 1.." + std::to_string(kLongestWait) + ", not \"" +
                       std::string(value) + "\"";
        } else {
            return "unknown argument " + name;
        }
    }
    // The required values are checked after the loop, so they may come in any order. Port 0 can
    // only mean "missing", since --port accepts nothing below 1.
    if (args.host.empty()) return "--host is missing";
    if (args.port == 0) return "--port is missing";
    if (args.out.empty()) return "--out is missing";
    return {};
}

using Clock = std::chrono::steady_clock;

// The registry answers a busy server lock like a failure: the call is tried again until
// the deadline.
int Retried(Clock::time_point deadline, const std::function<int()>& call) {
    // The call is made at least once even when the deadline has already passed. The last result is
    // returned, so the caller sees the registry's own code. Attempts are 50 ms apart.
    for (;;) {
        const int result = call();
        if (result == registry_result::kOk || Clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The reason of a failed write, or empty when the file was written.
std::string WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return std::strerror(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // errno is saved before fclose can overwrite it. A write error is reported in preference to a
    // close error.
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) return std::strerror(writeError);
    if (!closed) return std::strerror(errno);
    return {};
}

// Camera names are narrow texts of the system's code page; the terminal wants UTF-8.
std::string Printable(const std::string& name) { return platform::WideToUtf8(AnsiToWide(name)); }

// Output type 7 gives a plain JPEG as it came and a picture with a block update (or coded
// video) decoded with the update laid on; the decoded ones are encoded here.
bool ToJpeg(TZorFrame& frame, JpegCompressor& compressor, std::vector<std::uint8_t>& scratch) {
    // A frame already in JPEG is passed through unchanged; an empty one counts as a failure.
    if (frame.format == kFormatJpeg) return !frame.data.empty();
    // Decoded pictures go to BGR in `scratch`, then are encoded back into `frame`. Success is
    // judged by the frame's format having become JPEG. Callers then write frame.data.
    ConvertToBgr(frame, scratch);
    EncodeBgrAsJpeg(compressor, kJpegQuality, frame, scratch);
    return frame.format == kFormatJpeg;
}

// Polls every 50 ms. Only an answer with exactly one server counts, since the probe adds just one.
// `state` is updated on each good read, so at the deadline it holds the last state seen.
bool WaitForCameras(ZORLinker& linker, Clock::time_point deadline, ServerState& state) {
    for (;;) {
        std::vector<ServerState> states;
        if (linker.GetServerStates(&states) == registry_result::kOk && states.size() == 1) {
            state = states[0];
            // A connected server that still reports no cameras keeps the loop going until the
            // deadline.
            if (state.state == zor::kSocketConnected && state.cameraCount > 0) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Why the server gave no cameras, in words. The registry's states do not tell every cause
// apart, so a connection of the probe's own or the login reply says the rest.
std::string WhyNoCameras(const Arguments& args, const ServerState& state, const std::string& password) {
    // When the registry is not connected, the probe opens a socket of its own, with a 3-second
    // timeout, only to classify the failure.
    if (state.state != zor::kSocketConnected) {
        platform::BlockingSocket socket;
        const platform::SocketResult result = socket.Connect(args.host, args.port, std::chrono::seconds(3));
        switch (result.error) {
        // The probe's own connection worked, so the host is reachable and the registry's
        // connection did not finish before the deadline.
        case platform::SocketError::None: return "timed out: the server did not answer in time";
        case platform::SocketError::HostNotFound: return "host not found";
        case platform::SocketError::Refused: return "connection refused";
        case platform::SocketError::TimedOut: return "timed out";
        case platform::SocketError::HostUnreachable: return "host unreachable";
        default: return "connection failed: " + platform::DescribeSocketResult(result);
        }
    }
    zor::TServerData info;
    // The login is tried only for a positive server id. A reply below 1 from ZorClient_Data is
    // taken as a refused password.
    if (state.serverId > 0 && ZorClient_Data(&info, NormalizePassword(password).c_str(), state.serverId) < 1)
        return "login refused: check ZOR_PASSWORD";
    return "no camera information: the server reports no cameras";
}

// A status that is byte-for-byte equal to a default-constructed entry counts as not yet received.
// One differing camera suffices; an empty list gives false.
bool AnyStatus(const std::vector<CameraInfo>& infos) {
    const zor::TCamStatusEntry none;
    for (const auto& info : infos)
        if (std::memcmp(&info.status, &none, sizeof none) != 0) return true;
    return false;
}

// The status comes with the registry worker's first poll, about a second after connecting.
bool PrintCameras(std::FILE* out, ZORLinker& linker, Clock::time_point deadline, std::vector<int>& present) {
    std::vector<CameraInfo> infos;
    // The wait for a status is capped at 2.5 s or the overall deadline, whichever comes first.
    // After that the list is printed even with blank statuses.
    const auto statusDeadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(2500));
    for (;;) {
        const bool read = linker.GetCameraInfos(&infos) == registry_result::kOk;
        if (read && (AnyStatus(infos) || Clock::now() >= statusDeadline)) break;
        // A failed read gives up only at the overall deadline, whereas a good read gives up
        // waiting for status at the shorter one.
        if (!read && Clock::now() >= deadline) {
            std::fprintf(out, "zor-probe: the camera list was not read: the registry stayed busy\n");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& info : infos) {
        std::string name;
        // The result is not checked, so the printed name is whatever the call left in `name`.
        linker.GetCameraName(info.camera, &name);
        const auto& s = info.status;
        // The status fields are printed raw, one line per camera, in the order the registry listed
        // them.
        std::fprintf(out, "camera %d \"%s\" present %d status %u %u %u %u %d %u %u %d %u %u\n", info.camera,
                     Printable(name).c_str(), info.present ? 1 : 0, s.byte0, s.byte1, s.byte2, s.byte3,
                     s.value4, s.byte6, s.byte7, s.value8, s.byte10, s.byte11);
        // Only present cameras go on to the live and archive steps.
        if (info.present) present.push_back(info.camera);
    }
    return true;
}

// Coded-video cameras deliver their first decoded picture only on a later call, so the
// fetch is repeated until every camera has given one picture or the deadline passes.
bool SaveLiveFrames(std::FILE* out, ZORLinker& linker, const std::vector<int>& cameras,
                    const std::string& folder, Clock::time_point deadline) {
    // Holds the cameras that have no saved picture yet; the loop ends when it is empty or the
    // deadline passes.
    std::set<int> missing(cameras.begin(), cameras.end());
    std::vector<TZorFrame> frames;
    JpegCompressor compressor;
    std::vector<std::uint8_t> scratch;
    while (!missing.empty()) {
        unsigned count = 0;
        // Each pass asks for every camera, not only the missing ones. `count`, not frames.size(),
        // bounds the loop over the returned frames.
        if (linker.GetFrames(&count, cameras, &frames, 7) == registry_result::kOk) {
            for (unsigned i = 0; i < count; ++i) {
                TZorFrame& f = frames[i];
                // Frames of cameras already saved, and frames that cannot become JPEG, are
                // skipped. Each file is therefore written at most once, and a camera is retried on
                // the next pass.
                if (missing.count(f.camera) == 0 || !ToJpeg(f, compressor, scratch)) continue;
                const std::string path = folder + "/camera-" + std::to_string(f.camera) + ".jpg";
                const std::string failure = WriteFile(path, f.data);
                // One failed write ends the whole step at once.
                if (!failure.empty()) {
                    std::fprintf(out, "zor-probe: cannot write %s: %s\n", path.c_str(), failure.c_str());
                    return false;
                }
                std::fprintf(out, "frame camera %d %dx%d %zu bytes %s\n", f.camera, f.width, f.height, f.data.size(),
                             path.c_str());
                missing.erase(f.camera);
            }
        }
        // The deadline is checked after the fetch, so at least one fetch is made. Passes are 40 ms
        // apart.
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    for (const int camera : missing) std::fprintf(out, "frame camera %d missing\n", camera);
    return missing.empty();
}

bool SaveArchiveFrame(std::FILE* out, ZORLinker& linker, const std::vector<int>& cameras, const std::string& folder,
                      Clock::time_point deadline) {
    // Both are filled by ArchiveGetInfo; only `begin` is used, as the point to search forward
    // from.
    double begin = 0;
    double end = 0;
    // The three steps are chained with ||, so the first that fails stops the rest. Each is retried
    // against the same deadline.
    if (Retried(deadline, [&] { return linker.ArchiveOpenClose(0, true); }) != registry_result::kOk ||
        Retried(deadline, [&] { return linker.ArchiveGetInfo(0, &begin, &end); }) != registry_result::kOk ||
        Retried(deadline, [&] { return linker.ArchiveFind(0, begin, true); }) != registry_result::kOk) {
        std::fprintf(out, "zor-probe: archive unavailable\n");
        return false;
    }
    int got = 0;
    TZorFrame frame;
    // One frame is asked for across the present cameras, and `got` must come back exactly 1.
    const int result = Retried(deadline, [&] { return linker.ReadArchiveFrame(0, &got, cameras, true, 0, &frame, 7); });
    JpegCompressor compressor;
    std::vector<std::uint8_t> scratch;
    if (result != registry_result::kOk || got != 1 || !ToJpeg(frame, compressor, scratch)) {
        std::fprintf(out, "zor-probe: archive frame not read (%d)\n", result);
        return false;
    }
    const std::string path = folder + "/archive.jpg";
    const std::string failure = WriteFile(path, frame.data);
    if (!failure.empty()) {
        std::fprintf(out, "zor-probe: cannot write %s: %s\n", path.c_str(), failure.c_str());
        return false;
    }
    std::fprintf(out, "archive camera %d %dx%d %zu bytes %s\n", frame.camera, frame.width, frame.height,
                 frame.data.size(), path.c_str());
    return true;
}

}  // namespace

// Argument errors are reported before any folder is made or the server is contacted.
int RunZorProbe(int argc, char** argv, std::FILE* out) {
    Arguments args;
    const std::string refused = ParseArguments(argc, argv, args);
    if (!refused.empty()) {
        std::fprintf(stderr, "zor-probe: %s\n"
                             "usage: zor-probe --host H --port P --out DIR [--wait SECONDS]\n"
                             "       (the password is taken from ZOR_PASSWORD)\n",
                     refused.c_str());
        // 2 sets refused arguments apart from the failures that return 1.
        return 2;
    }
    boost::system::error_code error;
    // The error_code form reports through `error` instead of throwing; a folder that already
    // exists is not an error.
    boost::filesystem::create_directories(args.out, error);
    if (error) {
        std::fprintf(out, "zor-probe: cannot create the folder %s: %s\n", args.out.c_str(), error.message().c_str());
        return 1;
    }
    // Like every narrow text of the system, the password is in its code page; the
    // environment holds UTF-8.
    const char* fromEnvironment = std::getenv("ZOR_PASSWORD");
    // An unset variable gives an empty password rather than a null pointer.
    const std::string password = WideToAnsi(platform::Utf8ToWide(fromEnvironment ? fromEnvironment : ""));

    ZORLinker linker(2);
    int count = 0;
    // A linker that failed to load and a nonzero AddServer result both end the run; `count` is not
    // used afterwards.
    if (!linker.IsLoaded() || linker.AddServer(args.host, 0, args.port, 0, password, &count, false) != 0) {
        std::fprintf(out, "zor-probe: the server was not added\n");
        return 1;
    }
    linker.ConnectAll();
    // The wait starts once the connection is made, however long that took.
    const auto deadline = Clock::now() + std::chrono::seconds(args.waitSeconds);
    ServerState state;
    const bool connected = WaitForCameras(linker, deadline, state);
    // Printed whether or not cameras came, so a failure still shows the last state polled.
    std::fprintf(out, "server %d %s:%d state %d cameras %d..%d (%d)\n", state.serverId, args.host.c_str(), args.port,
                 state.state, state.firstCamera, state.lastCamera, state.cameraCount);
    if (!connected) {
        std::fprintf(out, "zor-probe: %s\n", WhyNoCameras(args, state, password).c_str());
        return 1;
    }

    std::vector<int> present;
    const bool listed = PrintCameras(out, linker, deadline, present);
    // Both saves are skipped when no camera is present, which makes the exit code 1. The archive
    // step runs even if the live step failed.
    const bool live = listed && !present.empty() && SaveLiveFrames(out, linker, present, args.out, deadline);
    const bool archive = listed && !present.empty() && SaveArchiveFrame(out, linker, present, args.out, deadline);
    // Flushed so that every line is out before the code is returned.
    std::fflush(out);
    return live && archive ? 0 : 1;
}
