// What a web login keeps: the connection's record lives on in the session list after the
// connection has gone, so it must not carry the packet side's working fields. Each test of
// this program runs in a process of its own, so no other test's heap is counted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>

#include "tests/clients/web/WebApiFixture.h"

namespace webtest {
namespace {

using testsupport::ClientHarness;
using testsupport::LoopbackClient;

TEST_F(WebApiTest, AWebLoginKeepsAtMost12KiBOfHeap) {
    constexpr std::size_t kLogins = 200;
    std::size_t logins = 0;
    const auto loginAndLeave = [&] {
        {
            LoopbackClient client(harness.Port());
            EXPECT_EQ(Login(client).size(), 15u);
        }
        ++logins;
        return harness.WaitUntil([&](const std::vector<ClientHarness::Event>& events) {
            return std::count_if(events.begin(), events.end(), [](const ClientHarness::Event& event) {
                       return event.kind == ClientHarness::Event::Disconnected;
                   }) == std::ptrdiff_t(logins);
        });
    };
    // The first login grows the listener's and the allocator's own tables once.
    ASSERT_TRUE(loginAndLeave());
    const std::size_t before = mallinfo2().uordblks;
    for (std::size_t k = 0; k < kLogins; ++k)
        ASSERT_TRUE(loginAndLeave());
    const std::size_t after = mallinfo2().uordblks;
    const std::size_t grown = after > before ? after - before : 0;
    EXPECT_LE(grown / kLogins, 12u * 1024u) << grown << " bytes for " << kLogins << " logins";
}

}  // namespace
}  // namespace webtest
