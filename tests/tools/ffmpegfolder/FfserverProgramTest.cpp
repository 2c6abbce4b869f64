/*
 * Runs the built ffserver program as a child process against a config written into a temp folder,
 * and talks to it over loopback HTTP. The tests check exit status 1 when no port can be used, and
 * 404 for unknown paths. They check that a first player waits with a bare 200 head while a client
 * past MaxClients gets 503. A real ffmpeg run feeds live VP8 through the wrapper. A player joining
 * late must then get a tail that starts on a key unit, equals the end of what an early watcher
 * received, and decodes.
 */
#include "platform/ChildProcess.h"
#include "tests/support/FfmpegFolder.h"
#include "tests/support/ChildWait.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TempFolder.h"
#include "tools/ffmpegfolder/ContainerSplitter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Folder holding the built ffserver and ffmpeg executables, read once at static initialisation.
const std::string kFolder = testsupport::ProgramFfmpegFolder();

using namespace std::chrono_literals;
using testsupport::TempFolder;

// Binds port 0 so the system picks a free loopback port; the acceptor closes on return, leaving
// the number for the server to bind.
std::uint16_t FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

// Builds one webm feed and one StartSendOnKey stream; the strings are spliced in verbatim, so
// Conf("0") yields "HTTPPort 0".
std::string Conf(const std::string& port, const std::string& preroll = "15", const std::string& maxClients = "2") {
    return "HTTPPort " + port + "\r\nHTTPBindAddress 127.0.0.1\r\nMaxClients " + maxClients + "\r\n<Feed feed_webm.ffm>\r\n"
           "  FileMaxSize 10M\r\n</Feed>\r\n<Stream stream.webm>\r\n  Format webm\r\n  Feed feed_webm.ffm\r\n"
           "  Preroll " + preroll + "\r\n  StartSendOnKey\r\n</Stream>\r\n";
}

// A split failure is recorded as a test failure, yet the units parsed so far are still returned.
std::vector<ffserver::ContainerUnit> Units(const std::string& body) {
    auto splitter = ffserver::MakeSplitter(ffserver::Container::Webm);
    EXPECT_TRUE(splitter->Feed(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    return splitter->TakeUnits();
}

// Returns the child's pid, which the tests require to be positive.
int StartServer(const TempFolder& folder, const std::string& conf) {
    testsupport::WriteBytes(folder.File("ffserver.conf"), conf);
    return platform::StartChild({kFolder + "/ffserver", "-f", folder.File("ffserver.conf")});
}

TEST(FfserverProgram, ExitsOneWithoutAUsablePortOrWhenItCannotBind) {
    TempFolder folder;
    testsupport::LoopbackPeer holder;  // a port already listened on
    // Three configs: no HTTPPort line, port 0, and a port that LoopbackPeer is already listening
    // on; each must end with status 1 within 5 s.
    for (const std::string& conf : {std::string("MaxClients 5\r\n"), Conf("0"), Conf(std::to_string(holder.Port()))}) {
        SCOPED_TRACE(conf);
        const int pid = StartServer(folder, conf);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(testsupport::ExitedWith(testsupport::WaitForChildEnd(pid, 5000ms), 1));
    }
}

TEST(FfserverProgram, PlayersWaitForTheFeedAndThosePastMaxClientsAreTurnedAway) {
    TempFolder folder;
    const std::uint16_t port = FreePort();
    // MaxClients 1 leaves room for a single player, so the second request must be refused.
    const int server = StartServer(folder, Conf(std::to_string(port), "15", "1"));
    ASSERT_GT(server, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::CanConnect(port); }));
    const std::string request = "GET /stream.webm HTTP/1.0\r\n\r\n";
    // Starts true so that the later EXPECT_FALSE proves Fetch itself reported the connection as
    // still open.
    bool closed = true;
    std::string waiting;
    std::atomic<bool> answered{false};
    std::thread first([&] {
        // The callback fires once any bytes arrive, so the second request below is sent only after
        // this player holds the one slot.
        waiting = testsupport::Fetch(port, request, 1500ms, &closed, [&](const std::string&) { answered = true; });
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return answered.load(); }));
    // The 503 status line must sit at the very start of the answer.
    EXPECT_EQ(testsupport::Fetch(port, request, 1000ms).rfind("HTTP/1.0 503 ", 0), 0u);
    first.join();
    // No feed yet: the head, then nothing, and the connection stays open.
    EXPECT_EQ(waiting.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(testsupport::BodyOf(waiting).empty());
    EXPECT_FALSE(closed);
    // A stop request must end the server with status 0.
    EXPECT_TRUE(testsupport::ExitedWith(platform::StopChild(server, nullptr), 0));
}

TEST(FfserverProgram, APlayerJoiningALiveFeedStartsOnAKeyUnitAndDecodes) {
    TempFolder folder;
    const std::uint16_t port = FreePort();
    // Preroll 1 means a late player starts on a key unit no older than one second.
    const int server = StartServer(folder, Conf(std::to_string(port), "1"));
    ASSERT_GT(server, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::CanConnect(port); }));
    EXPECT_EQ(testsupport::Fetch(port, "GET /other HTTP/1.0\r\n\r\n", 3000ms).substr(0, 22), "HTTP/1.0 404 Not Found");

    // A watcher from before the feed starts gets all of it.
    std::string watched;
    std::atomic<bool> feedLive{false};
    // This watcher connects before the feeder starts, so its body holds the whole feed; feedLive
    // turns true once any body byte arrives.
    std::thread watcher([&] {
        watched = testsupport::Fetch(port, "GET /stream.webm HTTP/1.0\r\n\r\n", 40000ms, nullptr,
                                     [&](const std::string& got) {
                                         if (!testsupport::BodyOf(got).empty()) feedLive = true;
                                     });
    });
    // Fed in real time through the wrapper, as the system feeds it.
    const int feeder = platform::StartChild(
        {kFolder + "/ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=12", "-t", "4",
         "-override_ffserver", "-c:v", "libvpx", "-an", "-pix_fmt", "yuv420p", "-g", "12", "-speed", "8",
         "-flags", "-global_header", "http://127.0.0.1:" + std::to_string(port) + "/feed_webm.ffm"});
    ASSERT_GT(feeder, 0);
    // The header comes with the first unit, a second into the feed; the player comes at 3 s.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return feedLive.load(); }, 10000ms));
    std::this_thread::sleep_for(2s);  // the scenario's time, not a wait for a condition
    bool closed = false;
    // The query string still selects stream.webm; the answer only ends when the feed ends, which
    // sets closed.
    const std::string answer = testsupport::Fetch(port, "GET /stream.webm?t=1 HTTP/1.0\r\n\r\n", 40000ms, &closed);
    EXPECT_TRUE(closed);  // the feed's end ends the player
    EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n") + 4),
              "HTTP/1.0 200 OK\r\nContent-Type: video/webm\r\nCache-Control: no-cache\r\n"
              "Access-Control-Allow-Origin: *\r\n\r\n");
    watcher.join();
    const std::string body = testsupport::BodyOf(answer);
    const auto units = Units(body);
    const auto all = Units(testsupport::BodyOf(watched));
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(units.front().key);
    // The player got the live end of the feed, not its beginning.
    ASSERT_LT(units.size(), all.size());
    // Each unit of the late player must equal, byte for byte, the unit at the same place counted
    // from the end of the watcher's units.
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].bytes, all[all.size() - units.size() + i].bytes);
    }
    testsupport::WriteBytes(folder.File("player.webm"), body);
    // ProbeVideo's answer must start with the codec name, here vp8.
    EXPECT_EQ(testsupport::ProbeVideo(folder.File("player.webm")).substr(0, 4), "vp8,");
    EXPECT_TRUE(testsupport::ExitedWith(testsupport::WaitForChildEnd(feeder, 10000ms), 0));

    const int status = platform::StopChild(server, nullptr);
    EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << status;
}

}  // namespace
