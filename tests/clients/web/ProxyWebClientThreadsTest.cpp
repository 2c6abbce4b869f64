#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/EventLog.h"
#include "tests/clients/web/WebApiFixture.h"

namespace webtest {
namespace {

using testsupport::LoopbackClient;

TEST_F(WebApiTest, LoginsThumbnailsAndExpiryFromSeveralConnectionsAtOnce) {
    ResetEventLogForTests();
    PutJpeg(11, 704, 576);
    PutJpeg(12, 640, 480);
    constexpr int kConnections = 4;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&] {
            LoopbackClient client(harness.Port());
            for (int round = 0; round < kRounds; ++round) {
                const std::string id = Login(client);
                if (id.empty()) {
                    ++failures;
                    continue;
                }
                // The session may expire under the request: 500 is then a right answer too.
                for (const char* camera : {"1", "2"}) {
                    const int status =
                        StatusOf(Ask(client, Get("/api/v1/session/" + id + "/cameras/" + camera + "/thumbnail/1")));
                    if (status != 200 && status != 500) ++failures;
                }
                const int status = StatusOf(Ask(client, Get("/api/v1/session/" + id + "/cameras/thumbnails")));
                if (status != 200 && status != 500) ++failures;
            }
        });
    }
    for (int round = 0; round < kConnections * kRounds; ++round) {
        clock.AdvanceSeconds(31);
        web->RunCleanupRound();
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(failures.load(), 0);
    clock.AdvanceSeconds(31);
    web->RunCleanupRound();
    // Every session expired exactly once and left the streams; the closed connections are
    // told besides.
    const auto calls = runner->Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const RunnerCall& call) { return call.kind == "everywhere"; }),
              kConnections * kRounds);

    // Requests carry passwords and session ids: nothing of them goes to the event log.
    LogEntry entry;
    EXPECT_FALSE(NextLogEntry(&entry)) << entry.text;
}

}  // namespace
}  // namespace webtest
