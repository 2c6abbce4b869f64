// What clients fetch over HTTP from live streams must decode, and a stream must end with
// its last session, stopped or expired.
#include "tests/clients/livestreams/LiveStreamsFixture.h"

namespace {

using namespace std::chrono_literals;
using livetest::LiveStreamsTest;

TEST_F(LiveStreamsTest, HlsPlaylistAndSegmentsOverHttpDecodeAndStopEndsTheStream) {
    testsupport::LoopbackClient client(harness_.Port());
    const std::string session = Login(client);
    ASSERT_FALSE(session.empty());
    const std::string playlist = streamtest::ReplyBody(Ask(client, Live(session, "m3u8mpeg4")));
    const std::string segment = streamtest::LastSegment(playlist);
    ASSERT_FALSE(segment.empty()) << playlist;
    const std::string body = streamtest::ReplyBody(Ask(client, Live(session, segment), 5000ms));
    ASSERT_FALSE(body.empty());
    testsupport::WriteBytes(temp_.Path() + "/got.ts", body);
    const std::string probe = testsupport::ProbeVideo(temp_.Path() + "/got.ts");
    EXPECT_EQ(probe.rfind("h264,", 0), 0u) << probe;

    const auto endings = Endings();
    ASSERT_EQ(endings.size(), 1u);
    const std::string stop = Ask(client, Live(session, "stop"), 5000ms, "POST");
    EXPECT_EQ(stop.rfind("HTTP/1.1 200", 0), 0u) << stop;
    ExpectStreamsEnd(endings);
}

struct RelayCase {
    const char* word;
    const char* codec;
};

class RelayedLiveTest : public LiveStreamsTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayedLiveTest, ByCurlItDecodesIsSharedAndEndsWithTheExpiredSessions) {
    const RelayCase c = GetParam();
    testsupport::LoopbackClient client(harness_.Port());
    const std::string first = Login(client), second = Login(client);
    ASSERT_FALSE(first.empty());
    // Both sessions at once: the second joins the first one's stream.
    const std::string url = "http://127.0.0.1:" + std::to_string(harness_.Port());
    const std::string a = temp_.Path() + "/a." + c.word, b = temp_.Path() + "/b." + c.word;
    // A live stream never ends: each player keeps its first 32 KiB (the container header and the
    // first pictures), within a bound that a loaded machine's slow ffmpeg start still meets.
    const auto play = [&](const std::string& session, const std::string& file) {
        return "curl -s --max-time 20 '" + url + Live(session, c.word) + "' | head -c 32768 > '" + file + "'";
    };
    testsupport::CommandOutput(play(first, a) + " & " + play(second, b) + "; wait");
    for (const std::string& file : {a, b}) {
        const std::string probe = testsupport::ProbeVideo(file);
        EXPECT_EQ(probe.substr(0, probe.find(',') + 1), std::string(c.codec) + ",") << probe;
    }
    {
        const auto streams = runner_->CopyStreams();
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]->ClientCount(), 2u);
    }
    const auto endings = Endings();
    clock_.AdvanceSeconds(31);
    web_->RunCleanupRound();
    ExpectStreamsEnd(endings);
}

INSTANTIATE_TEST_SUITE_P(Formats, RelayedLiveTest,
                         ::testing::Values(RelayCase{"webm", "vp8"}, RelayCase{"ogg", "vp8"}, RelayCase{"flv", "h264"}),
                         [](const auto& info) { return std::string(info.param.word); });

}  // namespace
