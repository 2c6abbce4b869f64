/*
 * Gives the children of the live streams their temporary folders and ports. All work folders sit
 * under one root in the temp folder, named from a hash of the program folder. Each work folder is
 * named from the stream key plus its start time, and the root is used or removed only when the
 * private-folder checks accept it. Folder removal waits on a timer on a thread pool. Ports come
 * from a counter that moves upward and wraps, and each candidate is tested by binding it.
 */
#include "clients/streaming/StreamFolders.h"

#include "common/Fnv1a.h"
#include "common/ProcessHelpers.h"
#include "common/ThreadPool.h"
#include "platform/PrivateFolder.h"
#include "platform/ProcessFolder.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/filesystem.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Guards the test override, which one thread may set while others read it in GetTempFolder.
std::mutex overrideMutex;
std::optional<std::string> tempOverride;

// Touched by the runner's task pool only; atomic so that tests may set it from their own thread.
std::atomic<std::uint16_t> portCounter{50000};

// With the counter at 50000 the first port tried is 50001; when the increment reaches 65500 it
// restarts at 50001, so 65500 itself is never tried.
constexpr std::uint16_t kFirstPort = 50001;
constexpr std::uint16_t kPortWrap = 65500;
constexpr int kPortTries = 100;

// A format outside the four known ones gives an empty word, so the folder name ends in '_'.
const char* FolderWord(int format) {
    switch (format) {
        case ffmpeg::kFormatWebm: return "webm";
        case ffmpeg::kFormatOgg: return "ogg";
        case ffmpeg::kFormatFlv: return "flv";
        case ffmpeg::kFormatHls: return "apple_mpeg4";
        default: return "";
    }
}

std::string TempRootPath() {
    const std::string temp = GetTempFolder();
    // Without this check an empty temp folder would give a root directly under the filesystem
    // root; an empty string stands for no root instead.
    if (temp.empty()) return {};
    return temp + "/" + MakeTempRootName();
}

// Binds a fresh IPv4 socket on all addresses and closes it on return; success only shows that the
// port was free at that moment.
bool CanBind(std::uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    socket.open(boost::asio::ip::tcp::v4(), error);
    if (error) return false;
    socket.bind({boost::asio::ip::address_v4::any(), port}, error);
    return !error;
}

}  // namespace

std::string GetTempFolder() {
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (tempOverride) return *tempOverride;
    }
    boost::system::error_code error;
    const boost::filesystem::path temp = boost::filesystem::temp_directory_path(error);
    if (error) return {};
    return temp.string();
}

void SetTempFolderOverride(std::optional<std::string> folder) {
    std::lock_guard<std::mutex> lock(overrideMutex);
    tempOverride = std::move(folder);
}

std::string MakeTempRootName() {
    return "Vantrel_" + std::to_string(Fnv1a64(GetProcessDirectoryA(platform::CurrentProcessId())));
}

std::string MakeStreamFolderName(const ffmpeg::StreamKey& key) {
    return "ZORCam_" + std::to_string(key.camera) + "_" + (key.firstReserved ? "1" : "0") + "_" +
           (key.secondReserved ? "1" : "0") + "_" + std::to_string(key.reservedNumber) + "_" +
           FolderWord(key.format);
}

std::string CreateWorkFolder(const ffmpeg::StreamKey& key, std::int64_t utcMilliseconds) {
    const std::string root = TempRootPath();
    if (!platform::EnsurePrivateFolder(root)) return {};
    // For example, camera 7 in WebM with the other key fields 0, started at 123456 ms, gives
    // <root>/ZORCam_7_0_0_0_webm_123456.
    const std::string folder = root + "/" + MakeStreamFolderName(key) + "_" + std::to_string(utcMilliseconds);
    boost::system::error_code ignored;
    boost::filesystem::create_directories(folder, ignored);
    return folder;
}

void RemoveTempRoot() {
    const std::string root = TempRootPath();
    // A same-named entry that fails the private-folder check is left in place.
    if (!platform::IsPrivateFolder(root)) return;
    boost::system::error_code ignored;
    boost::filesystem::remove_all(root, ignored);
}

void ScheduleFolderRemoval(utils::ThreadPool& pool, std::vector<std::string> folders,
                           std::chrono::microseconds delay) {
    // The handler's capture of the shared timer keeps the timer alive until the wait ends.
    auto timer = std::make_shared<boost::asio::steady_timer>(pool.Context(), delay);
    timer->async_wait([timer, folders = std::move(folders)](const boost::system::error_code& error) {
        // The removal runs only when RunUnlessAborted accepts the wait's error code; the promise
        // that a stopping pool skips the removal rests on this.
        RunUnlessAborted(
            [&folders] {
                for (const auto& folder : folders) {
                    boost::system::error_code ignored;
                    boost::filesystem::remove_all(folder, ignored);
                }
            },
            error);
    });
}

std::uint16_t FindFreePort() {
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        std::uint16_t port = static_cast<std::uint16_t>(portCounter.load() + 1);
        if (port == kPortWrap) port = kFirstPort;
        // The counter is stored before the bind test, so the next call goes on after this port
        // whether or not it was free; from 65499 the next try is 50001.
        portCounter = port;
        if (CanBind(port)) return port;
    }
    // The caller must treat 0 as no port.
    return 0;
}

void SetPortCounter(std::uint16_t last) { portCounter = last; }
