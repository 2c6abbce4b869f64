// A relay viewer that stops reading the stream is let go, and one that reads on is kept.
#include "common/EventLog.h"
#include "tests/clients/livestreams/LiveStreamsFixture.h"

namespace {

using namespace std::chrono_literals;
using Event = testsupport::ClientHarness::Event;

constexpr std::chrono::milliseconds kStall{1500};

class StalledViewerTest : public livetest::LiveStreamsTest {
protected:
    StalledViewerTest() { listener_.sendStallTimeout = testsupport::Scaled(kStall); }

    static bool Closed(const std::vector<Event>& events, unsigned id) {
        return std::any_of(events.begin(), events.end(),
                           [id](const Event& e) { return e.kind == Event::Disconnected && e.clientId == id; });
    }
    // A viewer and its connection's id, once the listener has reported it.
    std::unique_ptr<testsupport::LoopbackClient> Connect(unsigned& id, int receiveBuffer = 0) {
        const std::size_t before = harness_.Count(Event::Connected);
        auto client = std::make_unique<testsupport::LoopbackClient>(harness_.Port(), receiveBuffer);
        EXPECT_TRUE(harness_.WaitForConnects(before + 1, &id));
        return client;
    }
};

// Two sessions watch one webm stream; one viewer stops reading. It is closed once it has taken
// nothing for the send time-out, with one line in the event log, and its session may watch
// again on a new connection; the viewer that reads on keeps its stream.
TEST_F(StalledViewerTest, AViewerThatStopsReadingIsClosedAndOneThatReadsOnIsNot) {
    using Clock = std::chrono::steady_clock;
    ResetEventLogForTests();
    testsupport::LoopbackClient login(harness_.Port());
    const std::string stalling = Login(login), reading = Login(login);
    ASSERT_FALSE(stalling.empty());
    ASSERT_FALSE(reading.empty());

    unsigned readingId = 0;
    const auto readerClient = Connect(readingId);
    testsupport::LoopbackClient& reader = *readerClient;
    ASSERT_TRUE(reader.Send(LiveRequest(Live(reading, "webm"))));
    const std::string head = reader.Read(4096, 30000ms);
    ASSERT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head.substr(0, 200);

    unsigned stalledId = 0;
    const auto stalledClient = Connect(stalledId, 4096);
    testsupport::LoopbackClient& stalled = *stalledClient;
    ASSERT_TRUE(stalled.Send(LiveRequest(Live(stalling, "webm"))));
    const std::string first = stalled.Read(4096, 30000ms);
    ASSERT_EQ(first.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << first.substr(0, 200);
    // From here on the stalled viewer reads nothing; the other reads all that comes.
    const auto stopped = Clock::now();
    std::atomic<bool> done{false};
    std::size_t readOn = 0;
    std::thread reads([&] {
        while (!done) readOn += reader.ReadAny(1 << 16, 1000ms).size();
    });
    EXPECT_TRUE(harness_.WaitUntil([&](const std::vector<Event>& events) { return Closed(events, stalledId); }, kStall * 5 / 4 + 10s));
    const auto closedAfter = Clock::now() - stopped;
    const std::size_t readBeforeClose = readOn;
    // The reader goes on past another time-out.
    EXPECT_FALSE(harness_.WaitUntil([&](const std::vector<Event>& events) { return Closed(events, readingId); }, kStall * 2));
    done = true;
    reads.join();
    EXPECT_GE(closedAfter, testsupport::Scaled(kStall));
    EXPECT_GT(readOn, readBeforeClose) << "the reading viewer's stream went on";
    EXPECT_FALSE(Closed(harness_.Events(), readingId));
    {
        std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
        EXPECT_FALSE(harness_.Pool().FindClient(stalledId));
    }
    int lines = 0;
    for (LogEntry entry; NextLogEntry(&entry); SetLastShownLogSequence(entry.sequence))
        if (entry.level == 2 && entry.text.find("ничего не принял") != std::string::npos) {
            ++lines;
            EXPECT_EQ(entry.text.rfind("Клиент 127.0.0.1 (" + std::to_string(stalledId) + ")", 0), 0u);
        }
    EXPECT_EQ(lines, 1);

    // Its place on the stream is free again.
    testsupport::LoopbackClient again(harness_.Port());
    ASSERT_TRUE(again.Send(LiveRequest(Live(stalling, "webm"))));
    const std::string reply = again.Read(20000, 30000ms);
    ASSERT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    EXPECT_GT(testsupport::BodyOf(reply).size(), 1000u);
    const auto streams = runner_->CopyStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->ClientCount(), 2u);
}

}  // namespace
