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

TEST_F(LiveStreamsTest, RelayedStreamsByCurlDecodeSharedAndEndWithTheExpiredSessions) {
    testsupport::LoopbackClient client(harness_.Port());
    const std::string first = Login(client), second = Login(client);
    ASSERT_FALSE(first.empty());
    const struct {
        const char* word;
        const char* codec;
    } cases[] = {{"webm", "vp8"}, {"ogg", "vp8"}, {"flv", "h264"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // Both sessions at once: the second joins the first one's stream.
        const std::string url = "http://127.0.0.1:" + std::to_string(harness_.Port());
        const std::string a = temp_.Path() + "/a." + c.word, b = temp_.Path() + "/b." + c.word;
        testsupport::CommandOutput("curl -s --max-time 4 -o '" + a + "' '" + url + Live(first, c.word) + "' & " +
                                   "curl -s --max-time 4 -o '" + b + "' '" + url + Live(second, c.word) +
                                   "'; wait");
        for (const std::string& file : {a, b}) {
            const std::string probe = testsupport::ProbeVideo(file);
            EXPECT_EQ(probe.substr(0, probe.find(',') + 1), std::string(c.codec) + ",") << probe;
        }
    }
    {
        const auto streams = runner_->CopyStreams();
        ASSERT_EQ(streams.size(), 3u);
        for (const auto& stream : streams) EXPECT_EQ(stream->ClientCount(), 2u);
    }
    const auto endings = Endings();

    counter_ += 31 * kTicksPerSecond;
    web_->RunCleanupRound();
    ExpectStreamsEnd(endings);
}

}  // namespace
