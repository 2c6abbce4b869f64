#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serverlink/protocol/PacketHeader.h"
#include "tests/app/program/ProgramSupport.h"
#include "tests/support/ChildWait.h"
#include "tests/support/HttpFetch.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/OpenFileLimit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitScale.h"

namespace {

using namespace programtest;

// Thousands of clients come and go while the window shows them: a stop signal still ends the
// program in a few seconds.
TEST(VantrelProgram, AStopSignalEndsItSoonWhileThousandsOfClientsComeAndGo) {
    // The program, started after it, inherits the raised limit for its side of the connections.
    const testsupport::OpenFileLimit limit(4096);
    if (!limit.Reached()) GTEST_SKIP() << "needs 4096 descriptors; the hard limit is " << limit.HardLimit();
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving serving = StartServing(folder);
    ASSERT_TRUE(serving.program);
    const int pid = serving.program->Pid();
    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients;
    for (int k = 0; k < 5000; ++k) {
        // Four bytes, then nothing more.
        if (auto client = testsupport::ConnectAndSend(serving.port, "abcd")) clients.push_back(std::move(client));
        // Every other one leaves again at once.
        if (k % 2 == 1 && !clients.empty()) clients.pop_back();
    }
    EXPECT_GT(clients.size(), 2000u);
    // The program holds the clients that stayed.
    EXPECT_TRUE(Eventually([&] { return SocketInodes(pid).size() >= clients.size(); }, 60s));
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM, 5s), 0)) << serving.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
    clients.clear();
}

// The soft limit of open files in /proc/<pid>/limits, 0 when it cannot be read.
unsigned long SoftOpenFileLimit(int pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line))
        if (line.rfind("Max open files", 0) == 0) return std::strtoul(line.c_str() + 26, nullptr, 10);
    return 0;
}

// The first half of a login request's header: the client has begun a request and says no more.
std::string HalfALoginHeader() {
    std::string header(zor::kHeaderSize / 2, '\0');
    const std::uint32_t magic = zor::kPacketMagic;
    const std::uint32_t length = zor::kHeaderSize;
    const std::uint16_t command = 1;  // login
    std::memcpy(&header[zor::header_layout::kMagic], &magic, sizeof magic);
    std::memcpy(&header[zor::header_layout::kTotalLength], &length, sizeof length);
    std::memcpy(&header[zor::header_layout::kCommand], &command, sizeof command);
    return header;
}

// The descriptors a process holds open; -1 once it has gone.
int OpenDescriptorsOf(int pid) {
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder) return -1;
    int count = 0;
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count;
}

bool WebLogin(int port) {
    try {
        testsupport::LoopbackClient web(port);
        const std::string answer = testsupport::Exchange(
            web, "GET /api/v1/session?password=demo1234 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 5s);
        return answer.find("\"id\"") != std::string::npos;
    } catch (const std::runtime_error&) {
        return false;
    }
}

const char* const kOneUser = "[QELUserSettings]\nCheckPasswords=1\n[QELUser0]\nPassword=demo1234\n";

// How many connections a flood of half-sent logins opens: more than a login's 1,024 descriptors.
constexpr int kHalfSentLogins = 1100;

// `count` connections over the five client ports from `port`, each with half a login header;
// a full backlog may turn one away.
std::vector<std::unique_ptr<testsupport::LoopbackClient>> HalfSentLogins(int port, int count = kHalfSentLogins) {
    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients;
    for (int k = 0; k < count; ++k)
        if (auto client = testsupport::ConnectAndSend(port + k % kClientPorts, HalfALoginHeader()))
            clients.push_back(std::move(client));
    return clients;
}

// One client opens 1,100 connections with half a login header each, to a program started with
// the soft limit of open files a login shell gives: the program raises it, closes each
// connection when its request's time has passed, and every web login then succeeds.
TEST(VantrelProgram, HalfSentPacketRequestsAreClosedInTimeAndWebLoginsSucceedAfter) {
    constexpr int kRequestMs = 2000;
    const testsupport::OpenFileLimit own(kHalfSentLogins + 200);
    if (!own.Reached()) GTEST_SKIP() << "the test holds more descriptors than its hard limit";
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    Serving serving = StartServing(folder, kOneUser,
                                   "sh -c 'ulimit -S -n 1024 && VANTREL_TEST_FIRST_BYTES_MS=" +
                                       std::to_string(kRequestMs) + " exec ./vantrel'");
    ASSERT_TRUE(serving.program);
    EXPECT_EQ(SoftOpenFileLimit(serving.program->Pid()), own.HardLimit());

    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients = HalfSentLogins(serving.port);
    ASSERT_EQ(clients.size(), static_cast<std::size_t>(kHalfSentLogins));
    const auto deadline = Clock::now() + testsupport::Scaled(std::chrono::milliseconds(kRequestMs + 10000));
    for (std::size_t k = 0; k < clients.size(); ++k) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        clients[k]->ReadUntilClosed(std::max(left, std::chrono::milliseconds(1)) / testsupport::WaitScale());
        ASSERT_TRUE(clients[k]->Closed()) << k << " of " << clients.size() << " is still open";
    }
    clients.clear();
    // Closed by the program, not by its end.
    ASSERT_TRUE(Answers(serving)) << serving.program->Errors();
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(WebLogin(serving.port + k % kClientPorts)) << k;
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM), 0)) << serving.program->Errors();
}

// Where the soft limit cannot be raised (the hard one is 1,024 as well), a client that opens
// 1,100 connections with half a login header each and holds them open would take every
// descriptor, and the toolkit, which makes a pipe or an event descriptor now and then, ends the
// program when it cannot. The program keeps descriptors free for itself all the while, and
// once the connections have closed every web login succeeds.
TEST(VantrelProgram, AFloodOfHalfSentRequestsUnderAHardLimitLeavesItRunningAndWebLoginsSucceedAfter) {
    constexpr int kLimit = 1024;
    const testsupport::OpenFileLimit own(kHalfSentLogins + 200);
    if (!own.Reached()) GTEST_SKIP() << "the test holds more descriptors than its hard limit";
    testsupport::TempFolder root;
    const std::string folder = ProgramFolder(root, "a");
    // `ulimit -n` sets both limits before the program is executed; the requests' own deadline
    // (a minute) keeps the connections open for as long as the test holds them.
    Serving serving = StartServing(folder, kOneUser, "sh -c 'ulimit -n " + std::to_string(kLimit) + " && exec ./vantrel'");
    ASSERT_TRUE(serving.program);
    const int pid = serving.program->Pid();
    ASSERT_EQ(SoftOpenFileLimit(pid), static_cast<unsigned long>(kLimit));

    std::vector<std::unique_ptr<testsupport::LoopbackClient>> clients = HalfSentLogins(serving.port);
    ASSERT_GT(clients.size(), static_cast<std::size_t>(kLimit));
    // Held a while, with the window listing the clients it was told of.
    const auto held = Clock::now() + testsupport::Scaled(3s);
    int most = 0;
    while (Clock::now() < held) {
        const int open = OpenDescriptorsOf(pid);
        ASSERT_GE(open, 0) << "the program has ended: " << serving.program->Errors();
        most = std::max(most, open);
        std::this_thread::sleep_for(20ms);  // a poll step
    }
    EXPECT_LT(most, kLimit) << "descriptors the program held at most";
    clients.clear();

    ASSERT_TRUE(Eventually([&] { return WebLogin(serving.port); })) << serving.program->Errors();
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(WebLogin(serving.port + k % kClientPorts)) << k;
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM), 0)) << serving.program->Errors();
    EXPECT_TRUE(HoldsWindowSection(folder));
}

}  // namespace
