/*
 * Tests QELController against a ControllerWorld of its own: each test writes settings.txt (client
 * port, users, block list, servers), builds the controller over the scripted registry and manual
 * clock, calls ApplyAppSettings or ApplyZorSettings, then checks the client pool, the view's
 * counters, the stored block list and the event log. The log keeps its lines until TakeLogLines
 * drains it, so a test drains it just before the step whose lines it counts. Port tests take a run
 * of free ports below the ephemeral range and prove each of the five ports by connecting a
 * LoopbackClient to it.
 */
#include "clients/controller/QELController.h"
#include "tests/clients/controller/ControllerFixture.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using controller::QELController;
using controllertest::ControllerWorld;
using controllertest::Eventually;

// Clock times and block durations are in days, so ten minutes is 10 of the 1440 minutes in a day;
// the block test below uses 1.0 / 86400 as one second.
constexpr double kTenMinutes = 10.0 / 1440.0;

// rfind from position 0 can only match at the start, so this counts lines that begin with the
// prefix. For example, "Порты клиентов" counts both the opened-ports line and the failed-bind
// line, but not a line that begins "Порт клиентов ".
int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

ServerState Server3() {
    ServerState s;
    s.host = "127.0.0.1";
    s.port = 5001;
    s.state = 3;
    return s;
}

// SetUp empties the event log so that counts start from nothing. folder is declared before world,
// so its path already exists when world is built from it.
class QELControllerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEventLogForTests(); }
    testsupport::TempFolder folder;
    ControllerWorld world{folder.Path()};
};

// A port is usable when all five ports from it fit: 129 through 65531, since 65531 + 4 = 65535
// while 65532 + 4 = 65536. The long long argument lets negative values and values above 32 bits be
// tested.
TEST(QELControllerPorts, FirstPortMustLeaveRoomForFive) {
    const struct {
        long long port;
        bool usable;
    } rows[] = {{128, false}, {129, true}, {5005, true}, {65531, true}, {65532, false}, {70000, false}, {-1, false},
                {4294967295LL, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(QELController::IsUsableClientPort(row.port), row.usable);
    }
}

// With passwords unchecked, even an empty code is accepted with all cameras, and the camera list
// passed in is left as it was. Port 128 is unusable, so no pool is opened, yet the view is told of
// clients exactly once.
TEST_F(QELControllerTest, UncheckedPasswordsLetAnyCodeInWithEverything) {
    UserSettings users;
    users.checkPasswords = 0;
    world.Storage().WriteUsers(users);
    world.WritePort("128");
    auto c = world.Make();
    c->ApplyAppSettings();
    // An unusable port leaves no pool at all.
    EXPECT_FALSE(c->GetClientPool());
    bool all = false;
    std::vector<int> cameras = {3};
    int a = 0, t = 0, s = 0, o = 0;
    EXPECT_TRUE(c->CheckUser("", all, cameras, a, t, s, o));
    EXPECT_TRUE(all);
    EXPECT_EQ(cameras, std::vector<int>{3});
    // The four rights start at 0 and must sum to 4 after the check.
    EXPECT_EQ(a + t + s + o, 4);
    EXPECT_EQ(world.view.clients, 1);
}

// Both stored passwords match the normalized "secret". The first entry decides the result (cameras
// 4 and 5, a = 1, t = 0), and a code that matches nobody leaves the outputs untouched, as a = 7
// shows.
TEST_F(QELControllerTest, TheFirstOfTwoUsersAlikeWins) {
    UserSettings users;
    users.users.push_back({"Secret", 0, {4, 5}, 1, 0, 0, 0});
    users.users.push_back({"SECRET", 1, {}, 0, 1, 1, 1});
    world.Storage().WriteUsers(users);
    world.WritePort("128");
    auto c = world.Make();
    c->ApplyAppSettings();
    bool all = true;
    std::vector<int> cameras;
    int a = 0, t = 0, s = 0, o = 0;
    ASSERT_TRUE(c->CheckUser(NormalizePassword("secret"), all, cameras, a, t, s, o));
    EXPECT_FALSE(all);
    EXPECT_EQ(cameras, (std::vector<int>{4, 5}));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(t, 0);
    a = 7;
    EXPECT_FALSE(c->CheckUser(NormalizePassword("other"), all, cameras, a, t, s, o));
    EXPECT_EQ(a, 7);
}

TEST_F(QELControllerTest, ATenMinuteBlockHoldsUntilItsEndAndLeavesTheFileAtDestruction) {
    const double start = world.clock.UtcNow();
    world.Storage().WriteUserActions({{"10.1.2.3", 1, start, kTenMinutes}, {"10.9.9.9", 1, start, 3650}});
    world.WritePort("128");
    auto c = world.Make();
    c->ApplyAppSettings();
    const struct {
        double at;
        bool allowed;
    } rows[] = {{0, false}, {kTenMinutes - 1.0 / 86400, false}, {kTenMinutes, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.at);
        world.clock.SetUtc(start + row.at);
        EXPECT_EQ(c->IsIpAllowed("10.1.2.3"), row.allowed);
        EXPECT_TRUE(c->IsIpAllowed("10.1.2.4"));
    }
    std::vector<BlockEntry> stored;
    world.Storage().ReadUserActions(&stored);
    // Both entries are still on file while the controller lives; destroying it drops the expired
    // ten-minute entry and keeps the 3650-day one.
    EXPECT_EQ(stored.size(), 2u);
    c.reset();
    world.Storage().ReadUserActions(&stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].host, "10.9.9.9");
}

// A second apply with the same port keeps the same pool object, and the client on the fifth port
// (port + 4) stays connected.
TEST_F(QELControllerTest, AnUnchangedPortKeepsThePoolAndItsClients) {
    const int port = testsupport::FindFreePortRunBelowEphemeral();
    world.WritePort(std::to_string(port));
    auto c = world.Make();
    c->ApplyAppSettings();
    const auto pool = c->GetClientPool();
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->GetPort(), port);
    testsupport::LoopbackClient client(port + 4);
    ASSERT_TRUE(Eventually([&] { return pool->GetClients().size() == 1; }));
    c->ApplyAppSettings();
    EXPECT_EQ(c->GetClientPool(), pool);
    EXPECT_EQ(pool->GetClients().size(), 1u);
}

// With 12 free ports, first..first+4 and first+7..first+11 are apart, and the move to first+5
// overlaps them at first+7..first+9. The last three values are unusable, so the pool stays at
// first+5.
TEST_F(QELControllerTest, PortChangesMoveTheFivePortsAlsoWhenTheRangesOverlap) {
    const int first = testsupport::FindFreePortRunBelowEphemeral(12);
    const struct {
        std::string port;
        int expected;
    } rows[] = {{std::to_string(first), first},
                {std::to_string(first + 7), first + 7},  // apart
                {std::to_string(first + 5), first + 5},  // overlapping
                {"70000", first + 5},
                {"-1", first + 5},
                {"65532", first + 5}};
    auto c = world.Make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        world.WritePort(row.port);
        c->ApplyAppSettings();
        // On failure, prints the drained log to show why no pool exists.
        ASSERT_TRUE(c->GetClientPool()) << ::testing::PrintToString(bridgetest::TakeLogLines());
        EXPECT_EQ(c->GetClientPool()->GetPort(), row.expected);
        // The temporary LoopbackClient has to connect to every one of the five ports in the range
        // without throwing.
        for (int k = 0; k < 5; ++k) EXPECT_NO_THROW(testsupport::LoopbackClient(row.expected + k));
    }
}

// Moves first to first+3, then back to first, then to first+1. Each range overlaps the previous
// one, and the highest port used is first+7, hence 8 free ports. The new range must bind even
// while copies of the old pools are still alive.
TEST_F(QELControllerTest, AnOverlappingChangeBindsTheNewRangeWhileSendersHoldTheOldPools) {
    const int first = testsupport::FindFreePortRunBelowEphemeral(8);
    world.WritePort(std::to_string(first));
    auto c = world.Make();
    c->ApplyAppSettings();
    // Copies as senders hold them for the length of a send.
    std::vector<std::shared_ptr<QEL::ConnectedClientsPool>> held;
    for (const int next : {first + 3, first, first + 1}) {
        SCOPED_TRACE(next);
        held.push_back(c->GetClientPool());
        ASSERT_TRUE(held.back());
        world.WritePort(std::to_string(next));
        c->ApplyAppSettings();
        ASSERT_TRUE(c->GetClientPool()) << ::testing::PrintToString(bridgetest::TakeLogLines());
        EXPECT_EQ(c->GetClientPool()->GetPort(), next);
        for (int k = 0; k < 5; ++k) EXPECT_NO_THROW(testsupport::LoopbackClient(next + k));
    }
}

// Each move is a single change of the client list (clients rises by exactly one), the new pool
// starts empty, and the clients dropped with the old pool log no disconnect line.
TEST_F(QELControllerTest, APortChangeTakesTheDroppedClientsOffTheListWithoutLogLines) {
    const int first = testsupport::FindFreePortRunBelowEphemeral(12);
    world.WritePort(std::to_string(first));
    auto c = world.Make();
    c->ApplyAppSettings();
    for (const int next : {first + 7, first + 5}) {  // apart, then overlapping
        SCOPED_TRACE(next);
        testsupport::LoopbackClient client(c->GetClientPool()->GetPort());
        ASSERT_TRUE(Eventually([&] { return c->GetClientPool()->GetClients().size() == 1; }));
        // Snapshot taken after the client shows up, so only the port change is measured.
        const int drawn = world.view.clients;
        bridgetest::TakeLogLines();
        world.WritePort(std::to_string(next));
        c->ApplyAppSettings();
        EXPECT_EQ(world.view.clients, drawn + 1);
        ASSERT_TRUE(c->GetClientPool());
        EXPECT_TRUE(c->GetClientPool()->GetClients().empty());
        EXPECT_EQ(CountLines(bridgetest::TakeLogLines(), "Отключение клиента"), 0);
    }
}

// A foreign listener holds first+7, inside both first+5..first+9 and first+3..first+7, so neither
// move can bind. The pool stays at first, and exactly one line starting with the failed port is
// logged each time. Needs 10 free ports.
TEST_F(QELControllerTest, APortThatCannotBeBoundLogsAndKeepsThePool) {
    const int first = testsupport::FindFreePortRunBelowEphemeral(10);
    const int taken = testsupport::detail::ListenOnLoopback(first + 7);
    ASSERT_GE(taken, 0);
    world.WritePort(std::to_string(first));
    auto c = world.Make();
    c->ApplyAppSettings();
    const std::vector<std::pair<std::string, int>> rows = {{std::to_string(first + 5), first},   // apart
                                                           {std::to_string(first + 3), first}};  // overlapping
    for (const auto& [port, expected] : rows) {
        SCOPED_TRACE(port);
        bridgetest::TakeLogLines();
        world.WritePort(port);
        c->ApplyAppSettings();
        ASSERT_TRUE(c->GetClientPool());
        EXPECT_EQ(c->GetClientPool()->GetPort(), expected);
        const auto lines = bridgetest::TakeLogLines();
        EXPECT_EQ(CountLines(lines, "Порты клиентов " + port), 1) << ::testing::PrintToString(lines);
    }
    close(taken);
}

// A port the listener cannot use is named in the log, once at start and once at every apply,
// and the ports already open stay as they are.
TEST_F(QELControllerTest, AnUnusablePortFromTheFileIsLoggedAndChangesNothing) {
    // The written "-1" is named in the log as 4294967295, its value read as an unsigned 32-bit
    // number; the other values are named as written.
    const int first = testsupport::FindFreePortRunBelowEphemeral();
    const struct {
        std::string written;
        std::string named;
    } rows[] = {{"128", "128"}, {"65532", "65532"}, {"65535", "65535"}, {"70000", "70000"}, {"-1", "4294967295"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.written);
        const std::string line =
            "Порт клиентов " + row.named + " из settings.txt не подходит: нужен порт от 129 до 65531";
        world.WritePort(row.written);
        // A new controller for each row, so the first apply is its start; the previous controller,
        // destroyed at the end of its row, has released first..first+4 before this row binds them
        // again.
        auto c = world.Make();
        bridgetest::TakeLogLines();
        c->ApplyAppSettings();
        EXPECT_FALSE(c->GetClientPool());
        auto lines = bridgetest::TakeLogLines();
        EXPECT_EQ(CountLines(lines, line), 1) << ::testing::PrintToString(lines);
        // The unusable-port line begins "Порт клиентов ", not "Порты клиентов", so this checks
        // that no bind was attempted or reported.
        EXPECT_EQ(CountLines(lines, "Порты клиентов"), 0) << ::testing::PrintToString(lines);

        // Opens a real pool at first, then writes the bad value again: the same pool must survive,
        // with the line logged once more and all five ports still accepting.
        world.WritePort(std::to_string(first));
        c->ApplyAppSettings();
        const auto pool = c->GetClientPool();
        ASSERT_TRUE(pool);
        bridgetest::TakeLogLines();
        world.WritePort(row.written);
        c->ApplyAppSettings();
        EXPECT_EQ(c->GetClientPool(), pool);
        lines = bridgetest::TakeLogLines();
        EXPECT_EQ(CountLines(lines, line), 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(CountLines(lines, "Порты клиентов"), 0) << ::testing::PrintToString(lines);
        for (int k = 0; k < 5; ++k) EXPECT_NO_THROW(testsupport::LoopbackClient(first + k));
    }
}

// The log says when the client ports are open, as it says when they are not.
TEST_F(QELControllerTest, OpenedPortsAreLogged) {
    // The opened line names the whole range, first through first + 4.
    const int first = testsupport::FindFreePortRunBelowEphemeral();
    world.WritePort(std::to_string(first));
    auto c = world.Make();
    bridgetest::TakeLogLines();
    c->ApplyAppSettings();
    ASSERT_TRUE(c->GetClientPool());
    const auto lines = bridgetest::TakeLogLines();
    EXPECT_EQ(CountLines(lines, "Порты клиентов " + std::to_string(first) + "-" + std::to_string(first + 4) + " открыты."),
              1)
        << ::testing::PrintToString(lines);
}

// Quality is kept within 1..100: 0 becomes 1, 250 becomes 100, and the non-numeric "abc" ends at
// the lower bound 1. Port 128 means no pool is needed.
TEST_F(QELControllerTest, JpegQualityIsClamped) {
    world.WritePort("128");
    auto c = world.Make();
    for (const auto& [text, expected] : std::vector<std::pair<std::string, int>>{
             {"0", 1}, {"250", 100}, {"40", 40}, {"abc", 1}}) {
        SCOPED_TRACE(text);
        world.Storage().WriteString(text, "QELUserSettings", "JpegQuality");
        c->ApplyAppSettings();
        EXPECT_EQ(c->GetHelper().GetPacketProxy().GetJpegQuality(), expected);
    }
}

// lines collects the log across polls, because each TakeLogLines empties it.
class BlockClientTest : public QELControllerTest {
protected:
    // A connected client blocked for ten minutes; the connection ends either way.
    void BlockOneClient(QELController& c, int port) {
        testsupport::LoopbackClient client(port);
        const auto pool = c.GetClientPool();
        ASSERT_TRUE(Eventually([&] { return pool->GetClients().size() == 1; }));
        // The block targets the one connected client by its id.
        const unsigned id = static_cast<unsigned>(pool->GetClients()[0].clientId);
        bridgetest::TakeLogLines();
        c.BlockClient(id, kTenMinutes);
        // The disconnect line for the blocked client appears asynchronously, so lines are gathered
        // until it shows up, then required exactly once.
        ASSERT_TRUE(Eventually([&] {
            for (std::string& line : bridgetest::TakeLogLines()) lines.push_back(std::move(line));
            return CountLines(lines, "Отключение клиента 127.0.0.1") > 0;
        }));
        EXPECT_EQ(CountLines(lines, "Отключение клиента 127.0.0.1"), 1);
        // The address is refused at once, whether or not the block could be saved.
        EXPECT_FALSE(c.IsIpAllowed("127.0.0.1"));
    }
    std::vector<std::string> lines;
};

// The saved entry holds the ten-minute duration within 1e-8 days. No line starting "Блокировка" is
// logged here, while the full-list and read-only tests expect one, when the entry cannot be
// stored.
TEST_F(BlockClientTest, OneEntryIsSaved) {
    const int port = testsupport::FindFreePortRunBelowEphemeral();
    world.WritePort(std::to_string(port));
    auto c = world.Make();
    c->ApplyAppSettings();
    BlockOneClient(*c, port);
    std::vector<BlockEntry> stored;
    world.Storage().ReadUserActions(&stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].host, "127.0.0.1");
    EXPECT_NEAR(stored[0].duration, kTenMinutes, 1e-8);
    EXPECT_EQ(CountLines(lines, "Блокировка"), 0);
    // 9999 is no connected client, so nothing is added to the file.
    c->BlockClient(9999, 1);  // gone: nothing written
    world.Storage().ReadUserActions(&stored);
    EXPECT_EQ(stored.size(), 1u);
}

TEST_F(BlockClientTest, AFullListStillRefusesTheClient) {
    std::vector<BlockEntry> many;
    for (int k = 0; k < 1024; ++k) many.push_back({"10.0." + std::to_string(k / 256) + "." + std::to_string(k % 256),
                                                   1, world.clock.UtcNow(), 99999});
    world.Storage().WriteUserActions(many);
    const int port = testsupport::FindFreePortRunBelowEphemeral();
    world.WritePort(std::to_string(port));
    auto c = world.Make();
    c->ApplyAppSettings();
    BlockOneClient(*c, port);
    EXPECT_EQ(CountLines(lines, "Блокировка 127.0.0.1"), 1);
    world.clock.AdvanceSeconds(60);
    EXPECT_FALSE(c->IsIpAllowed("127.0.0.1"));
}

// Uses a separate world in an inner folder, so that only that settings.txt is made read-only and
// the fixture's own file stays writable.
TEST_F(BlockClientTest, AReadOnlyFileStillRefusesTheClient) {
    const std::string inner = folder.File("settings");
    std::filesystem::create_directory(inner);
    ControllerWorld readOnly(inner);
    const int port = testsupport::FindFreePortRunBelowEphemeral();
    readOnly.WritePort(std::to_string(port));
    // Nobody may write the file, its owner included: as root the child becomes nobody, else it
    // stays the owner, and either can read it but not replace it.
    std::filesystem::permissions(readOnly.settingsPath, std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::group_read |
                                                            std::filesystem::perms::others_read);
    // The callback succeeds only when nothing failed, nothing was stored and the refusal was
    // logged once; when the mode bits are not enforced for this user, the helper reports
    // kCannotHold and the test is skipped.
    const auto run = testsupport::RunWithReadOnlyFolderIfItHolds(inner, {}, {readOnly.settingsPath}, [&] {
        auto c = readOnly.Make();
        c->ApplyAppSettings();
        BlockOneClient(*c, port);
        std::vector<BlockEntry> stored;
        readOnly.Storage().ReadUserActions(&stored);
        return !::testing::Test::HasFailure() && stored.empty() && CountLines(lines, "Блокировка 127.0.0.1") == 1;
    });
    if (run == testsupport::ReadOnlyRun::kCannotHold)
        GTEST_SKIP() << "this user may write a read-only file or folder (file modes overridden): the refusal "
                        "cannot be shown";
    EXPECT_EQ(run, testsupport::ReadOnlyRun::kPassed);
}

TEST_F(QELControllerTest, ZorSettingsRebuildTheServerListAndReportAgain) {
    world.Storage().WriteServers({{"127.0.0.1", "", 524288, 5001}, {"127.0.0.2", "", 524288, 5002}});
    world.WritePort("128");
    auto c = world.Make();
    world.registry->servers = {Server3()};
    c->GetHelper().ServerStateRound();
    bridgetest::TakeLogLines();
    c->ApplyZorSettings();
    ASSERT_TRUE(Eventually([&] { return !c->ConnectingServers(); }));
    c->GetHelper().ServerStateRound();
    const auto lines = bridgetest::TakeLogLines();
    EXPECT_EQ(CountLines(lines, "Сервер 127.0.0.1:5001 подключен"), 1);
    EXPECT_EQ(world.view.servers, 2);
}

// A registry whose connect waits on a silent server until the links are closed.
class SilentRegistry : public bridgetest::BridgeRegistry {
public:
    // Counts the connect and wakes UntilWaiting, then blocks for up to 20 scaled seconds until
    // DisconnectAll closes it. Both flags are cleared on the way out so that the next connect
    // waits again.
    int ConnectAll() override {
        std::unique_lock<std::mutex> lock(silence);
        ++connects;
        waiting = true;
        changed.notify_all();
        changed.wait_for(lock, testsupport::Scaled(std::chrono::seconds(20)), [this] { return closed; });
        waiting = closed = false;
        return 0;
    }
    // closed is set only while a connect is waiting, so a disconnect with no connect pending
    // cannot release the next connect in advance.
    int DisconnectAll() override {
        std::lock_guard<std::mutex> lock(silence);
        closed = waiting;
        changed.notify_all();
        return 0;
    }
    // True once a connect is blocked inside ConnectAll; false after 5 scaled seconds.
    bool UntilWaiting() {
        std::unique_lock<std::mutex> lock(silence);
        return changed.wait_for(lock, testsupport::Scaled(std::chrono::seconds(5)), [this] { return waiting; });
    }
    int Connects() {
        std::lock_guard<std::mutex> lock(silence);
        return connects;
    }

private:
    std::mutex silence;
    std::condition_variable changed;
    bool waiting = false;
    bool closed = false;
    int connects = 0;
};

// The server list applied twice while its one silent server holds the connect: both applies
// return at once, one connect runs, and the controller's end cuts it short.
TEST_F(QELControllerTest, ServersConnectOffTheCallersThreadOneListAtATimeAndTheEndCutsThemShort) {
    using namespace std::chrono_literals;
    world.Storage().WriteServers({{"127.0.0.1", "", 524288, 5001}});
    world.WritePort("128");
    const auto registry = std::make_shared<SilentRegistry>();
    QELController::Options options = world.LoopbackOptions(registry);
    options.helper.startThreads = false;
    options.clock = &world.clock;
    auto c = std::make_unique<QELController>(&world.view, std::move(options));
    const auto start = std::chrono::steady_clock::now();
    // The first apply has to hand the connect to another thread; UntilWaiting confirms that the
    // connect is blocked in the registry.
    c->ApplyZorSettings();
    ASSERT_TRUE(registry->UntilWaiting());
    // The second apply comes while the first list still connects. It must neither block nor start
    // a second connect, and both applies together must return within a second.
    c->ApplyZorSettings();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(c->ConnectingServers());
    const auto stop = std::chrono::steady_clock::now();
    // Destroying the controller has to close the links, releasing ConnectAll well before its
    // 20-second wait, and only one connect ever ran.
    c.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 5s);
    EXPECT_EQ(registry->Connects(), 1);
}

}  // namespace
