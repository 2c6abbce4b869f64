// Live streams whose children die under their viewers, and relay viewers that reconnect:
// the viewers of a dead stream learn of its end, and the next viewer gets a stream that plays.
#include "common/EventLog.h"
#include "tests/clients/livestreams/LiveStreamsFixture.h"

namespace {

using namespace std::chrono_literals;
using livetest::LiveStreamsTest;

// A level-1 log line naming the stream's format and the server camera.
bool LoggedEnd(const std::string& word) {
    // Reads entries until one matches or none remain, marking each one read as shown; a match
    // needs level 1, the word between spaces and the camera number after a space.
    LogEntry entry;
    while (NextLogEntry(&entry)) {
        SetLastShownLogSequence(entry.sequence);
        if (entry.level == 1 && entry.text.find(" " + word + " ") != std::string::npos &&
            entry.text.find(" " + std::to_string(livetest::LinkedCamera::kCamera)) != std::string::npos)
            return true;
    }
    return false;
}

// One case per killed child: the format word asked for, and the codec the next viewer's stream
// must probe as.
struct DeadCase {
    const char* word;
    const char* codec;
    int child;  // the one killed, by its place in the stream's list: ffserver first
};

class DeadRelayChildTest : public LiveStreamsTest, public ::testing::WithParamInterface<DeadCase> {};

TEST_P(DeadRelayChildTest, TheViewerIsClosedTheStreamEndsAndANewViewerGetsAStreamThatDecodes) {
    const DeadCase c = GetParam();
    ResetEventLogForTests();
    testsupport::LoopbackClient viewer(harness_.Port());
    const std::string session = Login(viewer);
    ASSERT_FALSE(session.empty());
    ASSERT_TRUE(viewer.Send(LiveRequest(Live(session, c.word))));
    // A bound for a loaded machine's slow start of both children.
    const std::string first = viewer.Read(20000, 30000ms);
    // rfind at position 0 is a starts-with check; on failure the first 200 bytes are printed.
    ASSERT_EQ(first.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << first.substr(0, 200);

    // Taken before the kill while the one stream is still listed; a relay stream here must have
    // exactly two children.
    const auto endings = Endings();
    ASSERT_EQ(endings.size(), 1u);
    ASSERT_EQ(endings[0].pids.size(), 2u);
    // The case picks child 0 or 1; SIGKILL gives it no chance to exit by itself.
    ASSERT_EQ(kill(static_cast<pid_t>(endings[0].pids[c.child]), SIGKILL), 0);
    // The server must close the viewer within 15 s of the child's death.
    viewer.ReadUntilClosed(15000ms);
    EXPECT_TRUE(viewer.Closed());
    ExpectStreamsEnd(endings);  // out of the list, both children reaped, the folder removed
    EXPECT_TRUE(LoggedEnd(c.word));

    // A fresh login on a new connection asks for the same format and must get a stream that plays.
    testsupport::LoopbackClient next(harness_.Port());
    const std::string other = Login(next);
    ASSERT_TRUE(next.Send(LiveRequest(Live(other, c.word))));
    const std::string reply = next.Read(32768, 30000ms);
    ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    const std::string file = temp_.Path() + "/next." + c.word;
    testsupport::WriteBytes(file, testsupport::BodyOf(reply));
    const std::string probe = testsupport::ProbeVideo(file);
    // Compares the probe's text up to and including its first comma with the codec plus a comma,
    // so a probe starting "vp8," passes the vp8 cases.
    EXPECT_EQ(probe.substr(0, probe.find(',') + 1), std::string(c.codec) + ",") << probe;
    const auto streams = runner_->CopyStreams();
    ASSERT_EQ(streams.size(), 1u);
    // A different work folder shows the stream was started anew, not the dead one reused.
    EXPECT_NE(streams[0]->WorkFolder(), endings[0].folder);
}

// webm loses each child in turn; ogg only its ffserver and flv only its ffmpeg.
INSTANTIATE_TEST_SUITE_P(Children, DeadRelayChildTest,
                         ::testing::Values(DeadCase{"webm", "vp8", 1}, DeadCase{"ogg", "vp8", 0},
                                           DeadCase{"flv", "h264", 1}, DeadCase{"webm", "vp8", 0}),
                         [](const auto& info) {
                             // The suffix keeps the two webm cases apart, as webm_ffserver and
                             // webm_ffmpeg.
                             return std::string(info.param.word) + (info.param.child == 0 ? "_ffserver" : "_ffmpeg");
                         });

TEST_F(LiveStreamsTest, AKilledHlsFfmpegEndsItsStreamAndANewViewerGetsNewSegmentsThatDecode) {
    ResetEventLogForTests();
    testsupport::LoopbackClient viewer(harness_.Port());
    const std::string session = Login(viewer);
    ASSERT_FALSE(session.empty());
    const std::string playlist = streamtest::ReplyBody(Ask(viewer, Live(session, "m3u8mpeg4"), 30000ms));
    // The newest segment the playlist names; it is asked for again after the stream has died.
    const std::string segment = streamtest::LastSegment(playlist);
    ASSERT_FALSE(segment.empty()) << playlist;

    const auto endings = Endings();
    ASSERT_EQ(endings.size(), 1u);
    // This stream has a single child, so pids[0] is the one killed.
    ASSERT_EQ(endings[0].pids.size(), 1u);
    ASSERT_EQ(kill(static_cast<pid_t>(endings[0].pids[0]), SIGKILL), 0);
    ExpectStreamsEnd(endings);
    EXPECT_TRUE(LoggedEnd("m3u8mpeg4"));
    // Its segments are not served as live any more.
    const std::string stale = Ask(viewer, Live(session, segment), 5000ms);
    EXPECT_EQ(stale.rfind("HTTP/1.1 500", 0), 0u) << stale.substr(0, 200);

    testsupport::LoopbackClient next(harness_.Port());
    const std::string other = Login(next);
    const std::string fresh = streamtest::ReplyBody(Ask(next, Live(other, "m3u8mpeg4"), 30000ms));
    const std::string newSegment = streamtest::LastSegment(fresh);
    ASSERT_FALSE(newSegment.empty()) << fresh;
    const std::string body = streamtest::ReplyBody(Ask(next, Live(other, newSegment), 5000ms));
    ASSERT_FALSE(body.empty());
    testsupport::WriteBytes(temp_.Path() + "/next.ts", body);
    const std::string probe = testsupport::ProbeVideo(temp_.Path() + "/next.ts");
    EXPECT_EQ(probe.rfind("h264,", 0), 0u) << probe;
    const auto streams = runner_->CopyStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_NE(streams[0]->WorkFolder(), endings[0].folder);
}

TEST_F(LiveStreamsTest, ARelayViewerThatClosesAndReconnectsWithItsSessionGets200AndData) {
    testsupport::LoopbackClient login(harness_.Port());
    const std::string session = Login(login);
    ASSERT_FALSE(session.empty());
    // The same request, with the same session, is sent by all three viewers below.
    const std::string request = LiveRequest(Live(session, "webm"));
    {
        testsupport::LoopbackClient viewer(harness_.Port());
        ASSERT_TRUE(viewer.Send(request));
        const std::string got = viewer.Read(4096, 30000ms);
        ASSERT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got.substr(0, 200);
    }
    // Reconnecting once the server has seen the close, as a player's retry comes.
    ASSERT_TRUE(harness_.WaitUntil([](const auto& events) {
        // Any disconnect counts: the login client stays open, so it can only be the viewer's.
        return std::any_of(events.begin(), events.end(), [](const auto& e) {
            return e.kind == testsupport::ClientHarness::Event::Disconnected;
        });
    }));
    testsupport::LoopbackClient again(harness_.Port());
    ASSERT_TRUE(again.Send(request));
    const std::string reply = again.Read(20000, 30000ms);
    ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    // More than 1000 body bytes show that data flows, not just the header.
    EXPECT_GT(testsupport::BodyOf(reply).size(), 1000u);

    // One place per session: a second open connection is still refused.
    testsupport::LoopbackClient second(harness_.Port());
    ASSERT_TRUE(second.Send(request));
    // Twelve bytes is exactly the length of "HTTP/1.1 500", so the read stops after the status
    // code.
    const std::string refused = second.Read(12, 10000ms);
    EXPECT_EQ(refused, "HTTP/1.1 500");
    const auto streams = runner_->CopyStreams();
    ASSERT_EQ(streams.size(), 1u);
    // The refused connection was not added: the stream still counts one client.
    EXPECT_EQ(streams[0]->ClientCount(), 1u);
}

}  // namespace
