#include "platform/ChildProcess.h"
#include "tests/support/ChildWait.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/MediaTools.h"
#include "tests/support/TempFolder.h"
#include "tools/ffmpegfolder/ContainerSplitter.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::TempFolder;

const std::string kFolder = std::string(VANTREL_PROGRAM_DIR) + "/ffmpeg";

std::uint16_t FreePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

std::string Conf(const std::string& port, const std::string& preroll = "15") {
    return "HTTPPort " + port + "\r\nHTTPBindAddress 127.0.0.1\r\nMaxClients 2\r\n<Feed feed_webm.ffm>\r\n"
           "  FileMaxSize 10M\r\n</Feed>\r\n<Stream stream.webm>\r\n  Format webm\r\n  Feed feed_webm.ffm\r\n"
           "  Preroll " + preroll + "\r\n  StartSendOnKey\r\n</Stream>\r\n";
}

int StartServer(const TempFolder& folder, const std::string& conf) {
    testsupport::WriteBytes(folder.File("ffserver.conf"), conf);
    return platform::StartChild({kFolder + "/ffserver", "-f", folder.File("ffserver.conf")});
}

TEST(FfserverProgram, ExitsOneWithoutAUsablePortOrWhenItCannotBind) {
    TempFolder folder;
    testsupport::LoopbackPeer holder;  // a port already listened on
    for (const std::string& conf : {std::string("MaxClients 5\r\n"), Conf("0"), Conf(std::to_string(holder.Port()))}) {
        SCOPED_TRACE(conf);
        const int pid = StartServer(folder, conf);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(testsupport::ExitedWith(testsupport::WaitForChildEnd(pid, 5000ms), 1));
    }
}

TEST(FfserverProgram, APlayerJoiningALiveFeedStartsOnAKeyUnitAndDecodes) {
    TempFolder folder;
    const std::uint16_t port = FreePort();
    const int server = StartServer(folder, Conf(std::to_string(port), "1"));
    ASSERT_GT(server, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::CanConnect(port); }));
    EXPECT_EQ(testsupport::Fetch(port, "GET /other HTTP/1.0\r\n\r\n", 3000ms).substr(0, 22), "HTTP/1.0 404 Not Found");

    // Fed in real time through the wrapper, as the system feeds it.
    const auto started = std::chrono::steady_clock::now();
    const int feeder = platform::StartChild(
        {kFolder + "/ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=12", "-t", "4",
         "-override_ffserver", "-c:v", "libvpx", "-an", "-pix_fmt", "yuv420p", "-g", "12", "-speed", "8",
         "-flags", "-global_header", "http://127.0.0.1:" + std::to_string(port) + "/feed_webm.ffm"});
    ASSERT_GT(feeder, 0);
    std::this_thread::sleep_until(started + 3s);  // the scenario: a player comes 3 s into the feed
    bool closed = false;
    const std::string answer = testsupport::Fetch(port, "GET /stream.webm?t=1 HTTP/1.0\r\n\r\n", 15000ms, &closed);
    EXPECT_TRUE(closed);  // the feed's end ends the player
    EXPECT_EQ(answer.substr(0, answer.find("\r\n\r\n") + 4),
              "HTTP/1.0 200 OK\r\nContent-Type: video/webm\r\nCache-Control: no-cache\r\n"
              "Access-Control-Allow-Origin: *\r\n\r\n");
    const std::string body = testsupport::BodyOf(answer);
    auto splitter = ffserver::MakeSplitter(ffserver::Container::Webm);
    ASSERT_TRUE(splitter->Feed(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    const auto units = splitter->TakeUnits();
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(units.front().key);
    EXPECT_LT(units.size(), 4u);  // one unit a second, and it did not start with the first
    testsupport::WriteBytes(folder.File("player.webm"), body);
    EXPECT_EQ(testsupport::ProbeVideo(folder.File("player.webm")).substr(0, 4), "vp8,");
    EXPECT_TRUE(testsupport::ExitedWith(testsupport::WaitForChildEnd(feeder, 10000ms), 0));

    const int status = platform::StopChild(server, nullptr);
    EXPECT_TRUE(testsupport::ExitedWith(status, 0)) << status;
}

}  // namespace
