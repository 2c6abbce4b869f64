// A real browser plays the HLS stream through hls.js: the page reports its video's time to
// a small report server of the test, and that time must advance.
#include "platform/ChildProcess.h"
#include "tests/clients/livestreams/LiveStreamsFixture.h"
#include "tests/support/TestPaths.h"

#include <boost/asio.hpp>

#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using livetest::LiveStreamsTest;

// Built at static initialisation from the fixtures folder: the player's node_modules lies in a
// browser folder beside it.
const std::string kPlayerFolder = testsupport::FixturesFolder() + "/../browser/node_modules";
const std::string kHlsJs = kPlayerFolder + "/hls.js/dist/hls.min.js";
// Kept by the test command when npm could not install the player: the lock file's hash, then
// npm's reason.
const std::string kNpmFailure = kPlayerFolder + "/.vantrel-npm-failed";

// Why there is no player, as the test command left it.
std::string WhyNoPlayer() {
    // Only a file holding both lines quotes npm's reason; the hash line is read just to reach it.
    // A missing or one-line file gives the general hint.
    std::ifstream failure(kNpmFailure);
    std::string hash, reason;
    if (std::getline(failure, hash) && std::getline(failure, reason))
        return "npm could not install hls.js (" + reason + "): VANTREL_NPM_CI=1 bash scripts/vantrel test tries again";
    return "no hls.js: run the README's test command";
}

// The first existing path of the two, or an empty string, which the test turns into a skip rather
// than a failure.
std::string Browser() {
    for (const char* path : {"/usr/lib/chromium/chromium-headless-shell", "/usr/bin/chromium-headless-shell"})
        if (std::filesystem::exists(path)) return path;
    return "";
}

// Answers every request with 204 and keeps the largest "t=" reported.
class ReportServer {
public:
    // Port 0 lets the system choose a free loopback port, read back by Port(). Accept() is queued
    // before run() starts, so the io_context already has work and run() does not return at once.
    ReportServer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    // An accept is always pending, so run() only returns after stop(), and the join must follow
    // it.
    ~ReportServer() {
        io_.stop();
        thread_.join();
    }
    int Port() const { return acceptor_.local_endpoint().port(); }
    double Largest() {
        std::lock_guard<std::mutex> lock(mutex_);
        return largest_;
    }

private:
    void Accept() {
        // Each completed accept queues the next, so every report the page sends finds a listener;
        // after an error, as on stop(), none is queued.
        acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
            if (error) return;
            auto peer = std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket));
            auto text = std::make_shared<std::string>();
            boost::asio::async_read_until(*peer, boost::asio::dynamic_buffer(*text, 4096), "\r\n\r\n",
                                          [this, peer, text](const boost::system::error_code& e, std::size_t) {
                                              // A request cut short by an error or by the
                                              // 4096-byte cap is not noted but is still answered.
                                              if (!e) Note(*text);
                                              static const std::string reply =
                                                  "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\n"
                                                  "Connection: close\r\n\r\n";
                                              boost::system::error_code ignored;
                                              boost::asio::write(*peer, boost::asio::buffer(reply), ignored);
                                          });
            Accept();
        });
    }
    void Note(const std::string& request) {
        // Only a "t=" on the request line counts. For "GET /?t=12.5 HTTP/1.1", at is 6 and atof
        // stops at the space, giving 12.5; non-numeric text gives 0, which never raises the
        // maximum.
        const std::size_t at = request.find("t=");
        if (at == std::string::npos || at > request.find("\r\n")) return;
        std::lock_guard<std::mutex> lock(mutex_);
        largest_ = std::max(largest_, std::atof(request.c_str() + at + 2));
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::mutex mutex_;
    double largest_ = 0;
};

TEST_F(LiveStreamsTest, ABrowserPlaysTheHlsStreamThroughHlsJs) {
    const std::string browser = Browser();
    if (browser.empty()) GTEST_SKIP() << "no chromium-headless-shell: run the README's test command";
    if (!std::filesystem::exists(kHlsJs)) GTEST_SKIP() << WhyNoPlayer();
    testsupport::LoopbackClient client(harness_.Port());
    const std::string session = Login(client);
    ASSERT_FALSE(session.empty());
    ReportServer reports;
    const std::string source = "http://127.0.0.1:" + std::to_string(harness_.Port()) + Live(session, "m3u8mpeg4");
    const std::string page = temp_.Path() + "/player.html";
    // Playback starts once the manifest is parsed, and every 250 ms the page sends the video's
    // currentTime as the t query to the report server.
    testsupport::WriteBytes(
        page, "<!DOCTYPE html><html><body><video id=\"v\" muted autoplay></video>\n<script src=\"file://" + kHlsJs +
                  "\"></script>\n<script>\nconst video = document.getElementById('v');\n"
                  "const hls = new Hls({liveSyncDurationCount: 1});\nhls.loadSource('" + source + "');\n"
                  "hls.attachMedia(video);\nhls.on(Hls.Events.MANIFEST_PARSED, () => video.play());\n"
                  "setInterval(() => fetch('http://127.0.0.1:" + std::to_string(reports.Port()) +
                  "/?t=' + video.currentTime, {mode: 'no-cors'}), 250);\n</script></body></html>\n");
    const int pid = platform::StartChild(
        {browser, "--no-sandbox", "--headless", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run", "--disable-gpu", "--user-data-dir=" + temp_.Path() + "/profile",
         "--autoplay-policy=no-user-gesture-required", "--disable-web-security", "--allow-file-access-from-files",
         "file://" + page});
    ASSERT_GT(pid, 0);
    double first = 0;
    // first keeps the last value read, so after success it holds the first report above zero.
    const bool playing = testsupport::WaitUntil([&] { return (first = reports.Largest()) > 0; }, 30000ms);
    // The media time must then gain 4 s within 20 s: a first report of 1.2 needs one of 5.2 or
    // more. Skipped when the video never played.
    const bool advanced = playing && testsupport::WaitUntil([&] { return reports.Largest() >= first + 4; }, 20000ms);
    // The browser is stopped before the checks, so a failing check does not leave it running.
    platform::StopChild(pid, nullptr, 2000ms, 1000ms);
    ASSERT_TRUE(playing) << "the video never played";
    EXPECT_TRUE(advanced) << "stuck at " << reports.Largest() << " s";
}

}  // namespace
