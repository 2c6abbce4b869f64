// Stream serving: the request rewrite for ffserver, the relay itself, and the long poll for
// files with a short retry step.
#include "clients/streaming/FFStreamWebClient.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/RecordingClientsPool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ffmpeg::FFStreamWebClient;

TEST(RewriteRelayRequest, NamesTheStreamAndTheLoopbackHostAndKeepsTheRest) {
    // Edge cases: no Host header gets none added, and a lower-case "host:" is left alone. A
    // request line with no version, or a method other than GET, keeps its target. A Host line with
    // no line end after it keeps its value, and empty input gives empty output.
    const struct {
        const char* request;
        const char* rewritten;
    } cases[] = {
        {"GET /abc/live/5/webm HTTP/1.1\r\nHost: 10.0.0.1:8080\r\nAccept: */*\r\n\r\n",
         "GET /stream.webm HTTP/1.1\r\nHost: 127.0.0.1:50011\r\nAccept: */*\r\n\r\n"},
        {"GET /abc/live/5/webm?t=1 HTTP/1.0\r\nHost: h\r\n\r\n",
         "GET /stream.webm?t=1 HTTP/1.0\r\nHost: 127.0.0.1:50011\r\n\r\n"},
        {"GET /a/webm HTTP/1.1\r\nReferer: http://h/x?y\r\nHost: h\r\n\r\n",
         "GET /stream.webm HTTP/1.1\r\nReferer: http://h/x?y\r\nHost: 127.0.0.1:50011\r\n\r\n"},
        {"GET /a/webm HTTP/1.1\r\nAccept: */*\r\n\r\n", "GET /stream.webm HTTP/1.1\r\nAccept: */*\r\n\r\n"},
        {"GET /a/webm HTTP/1.1\r\nhost: h\r\n\r\n", "GET /stream.webm HTTP/1.1\r\nhost: h\r\n\r\n"},
        {"GET /a/webm\r\nHost: h\r\n\r\n", "GET /a/webm\r\nHost: 127.0.0.1:50011\r\n\r\n"},
        {"POST /a/webm HTTP/1.1\r\nHost: h\r\n\r\n", "POST /a/webm HTTP/1.1\r\nHost: 127.0.0.1:50011\r\n\r\n"},
        {"GET /a/webm HTTP/1.1\r\nHost: h", "GET /stream.webm HTTP/1.1\r\nHost: h"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Tags any failure with its request, so the failing row is named in the output.
        SCOPED_TRACE(c.request);
        EXPECT_EQ(ffmpeg::RewriteRelayRequest(c.request, "stream.webm", 50011), c.rewritten);
    }
}

// Runs io_ on its own thread for the whole test, so the client's timers and sockets have a running
// loop from the moment it is made.
class WebClientTest : public ::testing::Test {
protected:
    // Members start in declaration order, so io_ and the guard exist before the thread calls
    // run(); without the guard, run() could find no work and return at once.
    WebClientTest() : work_(boost::asio::make_work_guard(io_)), ioThread_([this] { io_.run(); }) {}
    // The client goes first, while the loop still runs; then the guard is dropped, the loop
    // stopped and the thread joined, so no handler is running when the members are destroyed.
    ~WebClientTest() override {
        client_.reset();
        work_.reset();
        io_.stop();
        ioThread_.join();
    }

    // Every client made here answers on connection 4 and serves stream key camera 5 in the given
    // format from the temp folder, retrying every kStep; tests that only serve files pass port 0.
    std::shared_ptr<FFStreamWebClient> Make(int format, int ffserverPort, const std::string& request = "") {
        return std::make_shared<FFStreamWebClient>(&controller_, 4, "s1", folder_.Path(), request,
                                                   ffmpeg::StreamKey{5, 0, 0, 0, format}, &io_, ffserverPort, kStep);
    }
    // Polls until anything is recorded as sent on the connection; false means the wait gave up
    // first.
    bool Answered(unsigned connection) {
        return testsupport::WaitUntil([&] { return !controller_.Sent(connection).empty(); });
    }

    // A 2 ms retry step keeps long polls short; the elapsed-time checks below are lower bounds of
    // attempts times this step.
    static constexpr std::chrono::milliseconds kStep{2};
    testsupport::TempFolder folder_;
    testsupport::RecordingClientsPool controller_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread ioThread_;
    std::shared_ptr<FFStreamWebClient> client_;
};

TEST_F(WebClientTest, RelaysTheRewrittenRequestAndEveryByteBackUntilDestroyed) {
    testsupport::LoopbackPeer ffserver;
    const std::string request = "GET /x/live/5/webm HTTP/1.1\r\nHost: me:1\r\n\r\n";
    // Making the client starts the relay: it connects to the peer's port, so Accept succeeds with
    // no further call.
    client_ = Make(ffmpeg::kFormatWebm, ffserver.Port(), request);
    ASSERT_TRUE(ffserver.Accept());
    // The forwarded head names the stream file and the loopback host with the peer's own port.
    const std::string expected = "GET /stream.webm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ffserver.Port()) +
                                 "\r\n\r\n";
    EXPECT_EQ(ffserver.Receive(expected.size()), expected);
    ASSERT_TRUE(ffserver.Send("HTTP/1.0 200 OK\r\n\r\nDATA"));
    // Bytes from the peer reach connection 4 unchanged, status line included.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return controller_.Sent(4) == "HTTP/1.0 200 OK\r\n\r\nDATA"; }));
}

TEST_F(WebClientTest, APlaylistIsSentWhenItChangesOrAfterTheResendAttempt) {
    client_ = Make(ffmpeg::kFormatHls, 0);
    testsupport::WriteBytes(folder_.Path() + "/playlist.m3u8", "#EXTM3U\n#1\n");
    // The playlist exists and nothing was sent yet, so the first request is answered at once.
    client_->ServeFile(1, "playlist.m3u8", true);
    ASSERT_TRUE(Answered(1));
    EXPECT_NE(controller_.Sent(1).find("#1"), std::string::npos);

    // Unchanged: held until the resend attempt; timers never end early, so the wait is a bound.
    const auto start = std::chrono::steady_clock::now();
    client_->ServeFile(2, "playlist.m3u8", true);
    ASSERT_TRUE(Answered(2));
    // With a 2 ms step and N resend attempts, the answer cannot come in under 2N ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, ffmpeg::kPlaylistResendAttempt * kStep);

    // Asked before the change, request 3 waits; the rename then makes the content differ, so it is
    // answered with "#2".
    client_->ServeFile(3, "playlist.m3u8", true);
    // Written aside and renamed, as ffmpeg does, so that no half playlist is read.
    testsupport::WriteBytes(folder_.Path() + "/next", "#EXTM3U\n#2\n");
    std::filesystem::rename(folder_.Path() + "/next", folder_.Path() + "/playlist.m3u8");
    ASSERT_TRUE(Answered(3));
    EXPECT_NE(controller_.Sent(3).find("#2"), std::string::npos);
}

TEST_F(WebClientTest, AFileIsServedByItsLastNameComponentOr404AfterTheLastAttempt) {
    client_ = Make(ffmpeg::kFormatHls, 0);
    testsupport::WriteBytes(folder_.Path() + "/playlist3.ts", "SEGMENT");
    // Only the last path component counts, so "../../playlist3.ts" reads playlist3.ts inside the
    // folder.
    client_->ServeFile(1, "../../playlist3.ts", false);
    ASSERT_TRUE(Answered(1));
    EXPECT_NE(controller_.Sent(1).find("200"), std::string::npos);
    EXPECT_NE(controller_.Sent(1).find("SEGMENT"), std::string::npos);

    const auto start = std::chrono::steady_clock::now();
    client_->ServeFile(2, "gone.ts", false);
    ASSERT_TRUE(Answered(2));
    EXPECT_NE(controller_.Sent(2).find("404"), std::string::npos);
    // A missing file gets 404 only after the last attempt, so at least kLastFileAttempt steps have
    // passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, ffmpeg::kLastFileAttempt * kStep);
}

TEST_F(WebClientTest, AnEndedClientClosesItsRelaysConnectionAndRefusesTheFileRequestsThatWait) {
    testsupport::LoopbackPeer ffserver;
    client_ = Make(ffmpeg::kFormatWebm, ffserver.Port(), "GET /x/live/5/webm HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(ffserver.Accept());
    // End closes the relay's connection 4 at once: the check below does not wait.
    client_->End();
    EXPECT_TRUE(controller_.Disconnected(4));

    const auto files = Make(ffmpeg::kFormatHls, 0);
    files->ServeFile(1, "playlist.m3u8", true);  // not written yet: it waits
    // Ending a client answers its waiting file requests with 500 and leaves their connections
    // open.
    files->End();
    ASSERT_TRUE(Answered(1));
    EXPECT_NE(controller_.Sent(1).find("500"), std::string::npos) << controller_.Sent(1);
    EXPECT_FALSE(controller_.Disconnected(1));
}

}  // namespace
