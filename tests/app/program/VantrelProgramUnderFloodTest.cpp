#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKb(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One user who sees the whole renumbering of 2,048 cameras: a thumbnail list of 2,048 entries.
std::string AllCamerasSettings() {
    std::string cams;
    for (int c = 1; c <= 2048; ++c) cams += std::to_string(c) + " ";
    return "[CameraMappings2]\nFirst=1\nCams=" + cams +
           "\n[QELUserSettings]\nCheckPasswords=1\n[QELUser0]\nPassword=demo1234\nAllowedAllCameras=1\n";
}

// The replies to `count` pipelined thumbnail-list requests, read as they come after what is
// `held` of them already: empty when every one came whole (2,048 entries), in order (each built
// after the one before: its addresses' counters are later), else what was wrong.
std::string ReadThumbnailLists(testsupport::LoopbackClient& client, int count, std::string held = "") {
    const std::string address = "/thumbnail/";
    long long lastCounter = 0;
    for (int k = 0; k < count;) {
        const std::size_t headEnd = held.find("\r\n\r\n");
        const std::size_t field = held.find("\r\nContent-Length: ");
        if (headEnd != std::string::npos && (field == std::string::npos || field > headEnd))
            return "reply " + std::to_string(k) + " has no length";
        if (headEnd != std::string::npos) {
            const std::size_t length = std::strtoul(held.c_str() + field + 18, nullptr, 10);
            if (held.size() >= headEnd + 4 + length) {
                if (held.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) return "reply " + std::to_string(k) + " failed";
                const std::string_view body(held.data() + headEnd + 4, length);
                int entries = 0;
                long long first = 0, last = 0;
                for (std::size_t at = body.find(address); at != std::string::npos; at = body.find(address, at + 1)) {
                    last = std::strtoll(body.data() + at + address.size(), nullptr, 10);
                    if (entries++ == 0) first = last;
                }
                if (entries != 2048 || body.size() < 3 || body.substr(body.size() - 3) != "}]}")
                    return "reply " + std::to_string(k) + " holds " + std::to_string(entries) + " entries";
                if (first <= lastCounter) return "reply " + std::to_string(k) + " came before the one ahead of it";
                lastCounter = last;
                held.erase(0, headEnd + 4 + length);
                ++k;
                continue;
            }
        }
        const std::string more = client.ReadAny(1 << 20, 30s);
        if (more.empty()) return "reply " + std::to_string(k) + " did not come";
        held += more;
    }
    return held.empty() ? "" : "more came than was asked for";
}

// A program serving every camera to a logged-in web client that has had one thumbnail list of
// the 2,048-camera renumbering; `list` asks for another, `before` is the resident memory then.
struct ThumbnailListFlood {
    void Start(int pipelined) {
        serving = StartServing(ProgramFolder(root, "a"), AllCamerasSettings());
        ASSERT_TRUE(serving.program);
        web = std::make_unique<testsupport::LoopbackClient>(serving.port);
        std::string session;
        ASSERT_TRUE(Eventually([&] { return !(session = Login(*web)).empty(); })) << serving.program->Errors();
        list = "GET /api/v1/session/" + session + "/cameras/thumbnails HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_TRUE(web->Send(list));
        ASSERT_EQ(ReadThumbnailLists(*web, 1), "");
        before = StatusKb(serving.program->Pid(), "VmRSS");
        ASSERT_GT(before, 0);
        for (int k = 0; k < pipelined; ++k) requests += list;
    }

    testsupport::TempFolder root;
    Serving serving;
    std::unique_ptr<testsupport::LoopbackClient> web;
    std::string list;
    std::string requests;  // `list` as often as Start was asked
    long before = 0;
};

// 40 connections of one web client pipeline 400 requests each for the thumbnail list of a
// 2,048-camera renumbering (about 188 kB a reply) and read none of the replies. Meanwhile
// another client's 20 logins, and a thumbnail list after each, are answered within a second;
// the program's resident memory grows by at most 250 MB; and once the 40 read, every reply
// comes whole and in order.
TEST(VantrelProgram, APipeliningWebClientThatDoesNotReadCostsOnlyItsOwnConnections) {
    constexpr int kConnections = 40;
    constexpr int kRequests = 400;
    constexpr int kLogins = 20;
    constexpr long kMostGrowthKb = 250 * 1024;
    ThumbnailListFlood flooded;
    ASSERT_NO_FATAL_FAILURE(flooded.Start(kRequests));
    Serving& serving = flooded.serving;
    const std::string& list = flooded.list;
    const std::string& requests = flooded.requests;
    std::vector<std::unique_ptr<testsupport::LoopbackClient>> flood;
    for (int k = 0; k < kConnections; ++k) {
        flood.push_back(std::make_unique<testsupport::LoopbackClient>(serving.port + k % kClientPorts));
        // 36 kB: the system's buffers take it whether or not the program reads.
        ASSERT_TRUE(flood.back()->Send(requests)) << k;
    }

    for (int k = 0; k < kLogins; ++k) {
        SCOPED_TRACE(k);
        testsupport::LoopbackClient other(serving.port + k % kClientPorts);
        auto asked = Clock::now();
        EXPECT_FALSE(Login(other).empty());
        EXPECT_LE(MillisecondsSince(asked), testsupport::Scaled(1s).count()) << "a login's answer";
        asked = Clock::now();
        ASSERT_TRUE(other.Send(list));
        EXPECT_EQ(ReadThumbnailLists(other, 1), "");
        EXPECT_LE(MillisecondsSince(asked), testsupport::Scaled(1s).count()) << "a thumbnail list";
    }

    std::vector<std::string> faults(kConnections);
    {
        std::vector<std::thread> readers;
        for (int k = 0; k < kConnections; ++k)
            readers.emplace_back([&, k] { faults[k] = ReadThumbnailLists(*flood[k], kRequests); });
        for (auto& reader : readers) reader.join();
    }
    for (int k = 0; k < kConnections; ++k) EXPECT_EQ(faults[k], "") << "connection " << k;
    // The peak, flood and reading together.
    const long most = StatusKb(serving.program->Pid(), "VmHWM");
    EXPECT_LE(most - flooded.before, kMostGrowthKb) << "kB resident at most, " << flooded.before << " before the flood";
    flood.clear();
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM), 0)) << serving.program->Errors();
}

// 20 connections of a web client pipeline 400 requests each for the thumbnail list of a
// 2,048-camera renumbering and read none of the replies: each is closed within 90 s of the last
// byte it took (the send time-out is a minute), and the program's resident memory comes back to
// within 100 MB of what it was before. Meanwhile a client that pipelines the same and reads at
// 4 KB a second, its replies waiting all the while, is kept and gets every reply whole and in
// order.
TEST(VantrelProgram, PipeliningClientsThatStopReadingAreLetGoAfterAMinuteAndASlowReaderIsKept) {
    constexpr int kConnections = 20;
    constexpr int kRequests = 400;
    constexpr int kSlowRequests = 40;  // far more than the system's buffers and the read pause hold
    constexpr auto kSendTimeOut = 60s;
    constexpr long kMostLeftKb = 100 * 1024;
    ThumbnailListFlood flooded;
    ASSERT_NO_FATAL_FAILURE(flooded.Start(kRequests));
    Serving& serving = flooded.serving;
    testsupport::LoopbackClient& web = *flooded.web;
    const std::string& list = flooded.list;
    const std::string& requests = flooded.requests;
    testsupport::LoopbackClient slow(serving.port);
    ASSERT_TRUE(slow.Send(requests.substr(0, list.size() * kSlowRequests)));
    std::vector<std::unique_ptr<testsupport::LoopbackClient>> flood;
    for (int k = 0; k < kConnections; ++k) {
        flood.push_back(std::make_unique<testsupport::LoopbackClient>(serving.port + k % kClientPorts));
        ASSERT_TRUE(flood.back()->Send(requests)) << k;
    }
    // The last byte any of them took came after this.
    const auto sent = Clock::now();

    std::atomic<bool> slowPartDone{false};
    std::string slowFault;
    std::size_t readSlowly = 0;
    std::thread reader([&] {
        std::string held;
        for (auto next = Clock::now(); !slowPartDone; next += 125ms) {
            std::this_thread::sleep_until(next);  // the reader's pace: 512 bytes an eighth of a second
            held += slow.Read(512, 1s);
        }
        readSlowly = held.size();
        slowFault = ReadThumbnailLists(slow, kSlowRequests, std::move(held));
    });

    std::vector<long long> closedAfterMs(kConnections, -1);
    const auto deadline = sent + kSendTimeOut + testsupport::Scaled(30s);
    auto nextUse = Clock::now();
    for (int left = kConnections; left > 0 && Clock::now() < deadline;) {
        // The session is used now and then, as a browser's page does, so that it does not
        // expire under the slow reader's waiting requests.
        if (Clock::now() >= nextUse) {
            nextUse += 5s;
            EXPECT_TRUE(web.Send(list));
            EXPECT_EQ(ReadThumbnailLists(web, 1), "");
        }
        for (int k = 0; k < kConnections; ++k)
            if (closedAfterMs[k] < 0 && flood[k]->PeerGone()) {
                closedAfterMs[k] = MillisecondsSince(sent);
                --left;
            }
        std::this_thread::sleep_for(100ms);  // a poll step
    }
    for (int k = 0; k < kConnections; ++k) {
        EXPECT_GE(closedAfterMs[k], 0) << "connection " << k << " is still open";
        EXPECT_GE(closedAfterMs[k], std::chrono::milliseconds(kSendTimeOut).count()) << "connection " << k;
    }
    // Their queues' memory is given back.
    long after = 0;
    const int pid = serving.program->Pid();
    EXPECT_TRUE(Eventually([&] { return (after = StatusKb(pid, "VmRSS")) - flooded.before <= kMostLeftKb; }, 10s))
        << after << " kB resident, " << flooded.before << " kB before the flood";
    std::cout << "closed after (ms): " << *std::min_element(closedAfterMs.begin(), closedAfterMs.end()) << " to "
              << *std::max_element(closedAfterMs.begin(), closedAfterMs.end()) << "; resident " << flooded.before
              << " kB before, " << StatusKb(pid, "VmHWM") << " kB at most, " << after << " kB after" << std::endl;

    slowPartDone = true;
    reader.join();
    std::cout << "the slow reader took " << readSlowly << " bytes at 4 KB/s" << std::endl;
    EXPECT_EQ(slowFault, "");
    flood.clear();
    EXPECT_TRUE(testsupport::ExitedWith(serving.program->End(SIGTERM), 0)) << serving.program->Errors();
}

}  // namespace
