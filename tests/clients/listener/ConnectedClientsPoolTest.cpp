#include "clients/listener/ConnectedClientsPool.h"

#include "common/EventLog.h"
#include "platform/OpenFileLimit.h"
#include "platform/Text.h"

#include "tests/clients/listener/FakeHandlers.h"
#include "tests/support/ClientHarness.h"
#include "tests/support/FreePorts.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using listenertest::FakePacketHandler;
using listenertest::FakeWebHandler;
using testsupport::ClientHarness;
using testsupport::LoopbackClient;
using Event = ClientHarness::Event;

class ListenerTest : public ::testing::Test {
protected:
    // The handlers go before the harness: its pool must have stopped by then.
    void TearDown() override { harness_.Stop(); }
    void Start(QEL::ListenerOptions options = {}) { harness_.Start(&packet_, &web_, options); }
    // A connected client and its id, once the pool has reported it.
    std::unique_ptr<LoopbackClient> Connect(unsigned* id = nullptr, int receiveBuffer = 0, int portOffset = 0) {
        const std::size_t before = harness_.Count(Event::Connected) + harness_.Count(Event::Refused);
        auto client = std::make_unique<LoopbackClient>(harness_.Port() + portOffset, receiveBuffer);
        EXPECT_TRUE(harness_.WaitForConnects(before + 1, id));
        return client;
    }
    bool WaitForDisconnects(std::size_t count) {
        return harness_.WaitUntil([&](const std::vector<Event>& events) {
            return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const Event& e) {
                       return e.kind == Event::Disconnected;
                   })) >= count;
        });
    }

    ClientHarness harness_;
    FakePacketHandler packet_{harness_};
    FakeWebHandler web_{harness_};
};

TEST_F(ListenerTest, FirstFourBytesPickTheHandlerOnEveryPort) {
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"GET", "GET /a HTTP/1.1\r\n\r\n", "W/a:;"},
        {"POST", "POST /b HTTP/1.1\r\n\r\n", "W/b:;"},
        {"packet header", FakePacketHandler::Header(0, 1), "P80;"},
        {"packet header and body", FakePacketHandler::Header(3, 1) + "xyz", "P83;"},
    };
    Start();
    for (int offset = 0; offset < QEL::ConnectedClientsPool::kPortCount; ++offset) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on port +" + std::to_string(offset));
            auto client = Connect(nullptr, 0, offset);
            ASSERT_TRUE(client->Send(c.request));
            EXPECT_EQ(client->Read(c.reply.size()), c.reply);
        }
    }
}

TEST_F(ListenerTest, ClosesWithoutHandlerOnShortOrSilentStart) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    QEL::ListenerOptions options;
    options.firstBytesTimeout = 100ms;
    Start(options);
    const Case cases[] = {{"three bytes then close", "GET"}, {"silence", ""}};
    std::size_t disconnects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned id = 0;
        auto client = Connect(&id);
        if (!c.bytes.empty()) {
            ASSERT_TRUE(client->Send(c.bytes));
            client->ShutdownWrite();
        }
        ASSERT_TRUE(WaitForDisconnects(++disconnects));
        EXPECT_EQ(harness_.Events().back().clientId, id);
        client->ReadUntilClosed();
        EXPECT_TRUE(client->Closed());
    }
    EXPECT_TRUE(packet_.Disconnects().empty());
    EXPECT_TRUE(web_.Disconnects().empty());
}

TEST_F(ListenerTest, IdsAreConsecutiveAcrossRefusalsAndPools) {
    Start();
    unsigned first = 0, refused = 0, next = 0;
    auto a = Connect(&first);
    harness_.Block("127.0.0.1");
    auto b = Connect(&refused);
    b->ReadUntilClosed();
    EXPECT_TRUE(b->Closed());
    harness_.Unblock("127.0.0.1");
    auto c = Connect(&next);
    EXPECT_EQ(refused, first + 1);
    EXPECT_EQ(next, first + 2);
    const auto events = harness_.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, Event::Refused);
    EXPECT_EQ(events[1].ip, "127.0.0.1");
    const auto clients = harness_.Pool().GetClients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].clientId, static_cast<int>(first));
    EXPECT_EQ(clients[1].clientId, static_cast<int>(next));

    ClientHarness other;
    FakePacketHandler otherPacket(other);
    other.Start(&otherPacket, &web_);
    unsigned inOther = 0;
    LoopbackClient d(other.Port());
    ASSERT_TRUE(other.WaitForConnects(1, &inOther));
    EXPECT_EQ(inOther, first + 3);
    other.Stop();
}

TEST_F(ListenerTest, BinaryBodyIsReadUpToTheBufferAndOneByteMoreCloses) {
    Start();
    struct Case {
        std::uint32_t body;
        bool answered;
    };
    for (const Case c : {Case{65920, true}, Case{65921, false}}) {
        SCOPED_TRACE(c.body);
        auto client = Connect();
        ASSERT_TRUE(client->Send(FakePacketHandler::Header(c.body, 1)));
        client->Send(std::string(c.body, 'x'));
        if (c.answered) {
            EXPECT_EQ(client->Read(6), "P66000");
        } else {
            EXPECT_EQ(client->ReadUntilClosed(), "");
            EXPECT_TRUE(client->Closed());
        }
    }
}

TEST_F(ListenerTest, TextRequestsAreFramedByHeadAndBody) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string replies;
    };
    const Case cases[] = {
        {"two requests in one write", {"GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n"}, "W/1:;W/2:;"},
        {"body with its head", {"POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"}, "W/p:hello;"},
        {"body and the next request with the head",
         {"POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nhiGET /n HTTP/1.1\r\n\r\n"},
         "W/p:hi;W/n:;"},
        {"body after the head", {"POST /q HTTP/1.1\r\nContent-Length: 4\r\n\r\n", "abcd"}, "W/q:abcd;"},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        for (const auto& bytes : c.writes) ASSERT_TRUE(client->Send(bytes));
        EXPECT_EQ(client->Read(c.replies.size()), c.replies);
    }
}

TEST_F(ListenerTest, ClosesOnLimitsAndHandlerFaults) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    QEL::ListenerOptions options;
    options.maxTextHead = 64;
    options.maxTextBody = 100;
    Start(options);
    const Case cases[] = {
        {"head over its limit", "GET /" + std::string(100, 'a')},
        {"body over its limit", "POST /b HTTP/1.1\r\nContent-Length: 101\r\n\r\n"},
        {"web handler throws", "GET /throw HTTP/1.1\r\n\r\n"},
        {"packet handler throws", FakePacketHandler::Header(0, 2)},
    };
    std::size_t disconnects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        ASSERT_TRUE(client->Send(c.bytes));
        EXPECT_EQ(client->ReadUntilClosed(), "");
        EXPECT_TRUE(client->Closed());
        EXPECT_TRUE(WaitForDisconnects(++disconnects));
    }
    // A body at the limit still passes.
    auto client = Connect();
    ASSERT_TRUE(client->Send("POST /c HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'z')));
    EXPECT_EQ(client->Read(105), "W/c:" + std::string(100, 'z') + ";");
}

TEST_F(ListenerTest, DisconnectClientShutsDownAKnownClientOnce) {
    Start();
    unsigned id = 0;
    auto client = Connect(&id);
    harness_.Pool().DisconnectClient(id + 1000);
    ASSERT_TRUE(client->Send(FakePacketHandler::Header(0, 1)));
    EXPECT_EQ(client->Read(4), "P80;");
    harness_.Pool().DisconnectClient(id);
    client->ReadUntilClosed();
    EXPECT_TRUE(client->Closed());
    ASSERT_TRUE(WaitForDisconnects(1));
    harness_.Pool().DisconnectClient(id);
    harness_.Stop();
    EXPECT_EQ(harness_.Count(Event::Disconnected), 1u);
    EXPECT_EQ(packet_.Disconnects(), (std::map<unsigned, int>{{id, 1}}));
}

TEST_F(ListenerTest, SendOfNothingOrToNobodyIsRefused) {
    Start();
    unsigned id = 0;
    auto client = Connect(&id);
    {
        std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
        const auto connection = harness_.Pool().FindClient(id);
        ASSERT_TRUE(connection);
        const std::uint8_t byte = 1;
        EXPECT_FALSE(connection->Send(std::vector<std::uint8_t>{}));
        EXPECT_FALSE(connection->Send(nullptr, 1));
        EXPECT_FALSE(connection->Send(&byte, 0));
        EXPECT_FALSE(harness_.Pool().FindClient(id + 1));
    }
    EXPECT_FALSE(harness_.SendToClient(id + 1, std::vector<std::uint8_t>{1}));
    EXPECT_TRUE(harness_.SendToClient(id, std::vector<std::uint8_t>{'o', 'k'}));
    EXPECT_EQ(client->Read(2), "ok");
}

TEST_F(ListenerTest, ReplySentFromTheHandlerLeavesBeforeItReturns) {
    // The handler holds its connection's strand until the client has read the reply (or has
    // given up, well before the handler's own bound), so a write that waited for the strand
    // to be free would not be seen.
    // The hold is shared with the handler: its call for the second request may still run on
    // the pool's thread when this test's body has ended.
    struct Hold {
        std::promise<void> replyRead;
        std::shared_future<void> replyReadSeen = replyRead.get_future().share();
        std::atomic<bool> heldUntilRead{false};
    };
    const auto hold = std::make_shared<Hold>();
    web_.afterReply = [hold] {
        if (hold->replyReadSeen.wait_for(60s) == std::future_status::ready) hold->heldUntilRead = true;
    };
    Start();
    auto client = Connect();
    ASSERT_TRUE(client->Send("GET /a HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client->Read(5), "W/a:;");
    hold->replyRead.set_value();
    // The second answer comes after the first call has returned.
    ASSERT_TRUE(client->Send("GET /b HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client->Read(5), "W/b:;");
    EXPECT_TRUE(hold->heldUntilRead);
}

TEST_F(ListenerTest, AcceptedConnectionsSendWithoutWaitingForAcknowledgements) {
    Start();
    unsigned id = 0;
    auto client = Connect(&id);
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
        const auto connection = harness_.Pool().FindClient(id);
        ASSERT_TRUE(connection);
        fd = connection->Socket().native_handle();
    }
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    // A packet reply goes out as a header and a short body in two sends.
    ASSERT_TRUE(client->Send(FakePacketHandler::Header(0, 3, 100)));
    EXPECT_EQ(client->Read(FakePacketHandler::kHeader + 100).size(), FakePacketHandler::kHeader + 100);
}

TEST_F(ListenerTest, ClientListShowsSessionFieldsInIdOrder) {
    Start();
    unsigned first = 0, second = 0;
    auto a = Connect(&first);
    auto b = Connect(&second);
    std::string login = FakePacketHandler::Header(0, 4);
    login.replace(16, 8, "code1234");
    ASSERT_TRUE(b->Send(login));
    ASSERT_TRUE(b->Send(FakePacketHandler::Header(0, 1)));
    EXPECT_EQ(b->Read(4), "P80;");
    const auto clients = harness_.Pool().GetClients();
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0].clientId, static_cast<int>(first));
    EXPECT_EQ(clients[0].ip, "127.0.0.1");
    EXPECT_EQ(clients[0].loginText, "");
    EXPECT_EQ(clients[1].clientId, static_cast<int>(second));
    EXPECT_EQ(clients[1].loginText, "code1234");
    EXPECT_EQ(clients[1].clientType, 2);
    EXPECT_NE(clients[1].port, 0);
}

TEST_F(ListenerTest, ReplyLargerThanTheQueueBoundReachesASlowReaderWhole) {
    QEL::ListenerOptions options;
    options.queueFreePass = 1024;
    options.queueLimit = 64 * 1024;
    Start(options);
    auto client = Connect(nullptr, 4096);
    const std::uint32_t body = 1'054'080;  // a large packet reply
    ASSERT_TRUE(client->Send(FakePacketHandler::Header(0, 3, body)));
    const std::string reply = client->Read(FakePacketHandler::kHeader + body, 20s);
    ASSERT_EQ(reply.size(), FakePacketHandler::kHeader + body);
    EXPECT_EQ(reply.substr(FakePacketHandler::kHeader), std::string(body, 'b'));
    EXPECT_EQ(packet_.SendResults(), (std::vector<bool>{true, true}));
}

TEST_F(ListenerTest, ClientThatNeverReadsIsCutOffAtTheBound) {
    QEL::ListenerOptions options;
    options.queueFreePass = 1024;
    options.queueLimit = 64 * 1024;
    Start(options);
    unsigned stuck = 0;
    auto idle = Connect(&stuck, 4096);
    auto other = Connect();
    const std::vector<std::uint8_t> chunk(16 * 1024, 'c');
    int sends = 0;
    while (harness_.SendToClient(stuck, chunk) && sends < 100'000) ++sends;
    ASSERT_LT(sends, 100'000);
    ASSERT_TRUE(harness_.WaitUntil([&](const std::vector<Event>& events) {
        return std::any_of(events.begin(), events.end(), [&](const Event& e) {
            return e.kind == Event::Disconnected && e.clientId == stuck;
        });
    }));
    ASSERT_TRUE(other->Send(FakePacketHandler::Header(0, 1)));
    EXPECT_EQ(other->Read(4), "P80;");
}

// A client that pipelines requests and reads none of the replies is read no further while more
// than the bound waits to be sent to it: no request of it is taken with more than that
// waiting. Another client is served meanwhile, and once the first reads, every reply comes,
// whole and in order. Both kinds of connection.
TEST_F(ListenerTest, APipelinerThatDoesNotReadIsReadNoFurtherUntilItDoes) {
    constexpr std::size_t kBound = 256 * 1024;
    constexpr std::uint32_t kReply = 64 * 1024;
    // Well past what the system buffers on both ends can take in before the queue grows.
    constexpr int kRequests = 200;
    struct Case {
        const char* name;
        std::function<std::string(int)> request;
        std::function<std::string(int)> reply;
    };
    const Case cases[] = {
        {"web", [](int k) { return "GET /" + std::to_string(k) + " HTTP/1.1\r\n\r\n"; },
         [](int k) { return "W/" + std::to_string(k) + ":" + std::string(kReply, '.') + ";"; }},
        {"packet", [](int k) { return FakePacketHandler::Header(0, 3, kReply + k); },
         [](int k) { return FakePacketHandler::Header(kReply + k, 3) + std::string(kReply + k, 'b'); }},
    };
    // Shared with the handlers: a call of theirs may still run when this test's body has ended.
    struct Watch {
        std::atomic<unsigned> stuck{0};
        std::atomic<std::size_t> mostWaiting{0};
    };
    const auto watch = std::make_shared<Watch>();
    const auto record = [this, watch] {
        std::shared_ptr<QEL::ConnectedClient> connection;
        {
            std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
            connection = harness_.Pool().FindClient(watch->stuck);
        }
        const std::size_t waiting = connection ? connection->QueuedBytes() : 0;
        std::size_t most = watch->mostWaiting;
        while (waiting > most && !watch->mostWaiting.compare_exchange_weak(most, waiting)) {
        }
    };
    web_.padding = kReply;
    web_.afterReply = record;
    packet_.afterReply = record;
    QEL::ListenerOptions options;
    options.readPauseBytes = kBound;
    Start(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watch->mostWaiting = 0;
        unsigned id = 0;
        auto client = Connect(&id);
        watch->stuck = id;
        std::shared_ptr<QEL::ConnectedClient> connection;
        {
            std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
            connection = harness_.Pool().FindClient(id);
        }
        ASSERT_TRUE(connection);
        std::string requests, replies;
        for (int k = 0; k < kRequests; ++k) {
            requests += c.request(k);
            replies += c.reply(k);
        }
        // One send: the requests fit in the system's buffers together.
        ASSERT_TRUE(client->Send(requests));
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(20s);
        while (connection->QueuedBytes() <= kBound && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);  // a poll step
        ASSERT_GT(connection->QueuedBytes(), kBound);

        auto other = Connect();
        ASSERT_TRUE(other->Send("GET /o HTTP/1.1\r\n\r\n"));
        const std::string answer = other->Read(kReply + 5);
        EXPECT_TRUE(answer == "W/o:" + std::string(kReply, '.') + ";") << answer.size() << " bytes: " << answer.substr(0, 8);

        const std::string read = client->Read(replies.size(), 60s);
        ASSERT_EQ(read.size(), replies.size());
        EXPECT_TRUE(read == replies) << "a reply came cut or out of order";
        // Each request was taken with at most the bound waiting, so its reply came on top of that.
        EXPECT_LE(watch->mostWaiting.load(), kBound + FakePacketHandler::kHeader + kReply + kRequests);
    }
}

// Holds a handler's call in its wait until opened, at the latest when the test's body ends. The
// wait shares the state with the call, which may run on after the gate is gone.
class Gate {
public:
    ~Gate() { Open(); }
    std::function<void()> Wait() const {
        return [opened = opened_] { opened.wait_for(60s); };
    }
    void Open() {
        std::call_once(once_, [this] { promise_.set_value(); });
    }

private:
    std::promise<void> promise_;
    std::shared_future<void> opened_ = promise_.get_future().share();
    std::once_flag once_;
};

// A handler's call that waits (a binary handler's, as an archive read from a slow video server
// does; a text handler's after one that took long, as encodes of changing pictures do) keeps
// no other connection waiting, whichever I/O thread it shares with them, and its own reply
// follows once the call returns.
TEST_F(ListenerTest, AHandlersCallThatWaitsHoldsUpNoOtherConnection) {
    const struct {
        const char* name;
        std::string before;  // a request answered first, and its answer
        std::string beforeReply;
        std::string waiting;
        std::string reply;
    } cases[] = {
        {"packet", "", "", FakePacketHandler::Header(0, 5), "P80;"},
        {"web, after a call that took long", "GET /work HTTP/1.1\r\n\r\n", "W/work:;", "GET /wait HTTP/1.1\r\n\r\n",
         "W/wait:;"},
    };
    const auto underway = [&] { return packet_.CallsUnderway() + web_.CallsUnderway(); };
    const auto waitForCalls = [&](int calls) {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(10s);
        while (underway() != calls && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);  // a poll step
        return underway() == calls;
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A call of the case before may still be on its way out after its reply.
        ASSERT_TRUE(waitForCalls(0));
        Gate gate;
        packet_.wait = web_.wait = gate.Wait();
        auto waiting = Connect();
        if (!c.before.empty()) {
            ASSERT_TRUE(waiting->Send(c.before));
            ASSERT_EQ(waiting->Read(c.beforeReply.size()), c.beforeReply);
            ASSERT_TRUE(waitForCalls(0));
        }
        ASSERT_TRUE(waiting->Send(c.waiting));
        ASSERT_TRUE(waitForCalls(1));
        std::vector<std::unique_ptr<LoopbackClient>> others;
        for (int k = 0; k < 2 * QEL::ConnectedClientsPool::kIoThreads; ++k) {
            SCOPED_TRACE(k);
            others.push_back(Connect());
            if (k % 2 == 0) {
                ASSERT_TRUE(others.back()->Send(FakePacketHandler::Header(0, 1)));
                EXPECT_EQ(others.back()->Read(4), "P80;");
            } else {
                ASSERT_TRUE(others.back()->Send("GET /" + std::to_string(k) + " HTTP/1.1\r\n\r\n"));
                EXPECT_EQ(others.back()->Read(5), "W/" + std::to_string(k) + ":;");
            }
        }
        gate.Open();
        EXPECT_EQ(waiting->Read(c.reply.size()), c.reply);
    }
}

// A connection closed while its binary handler's call is under way (here: its client took
// nothing of a reply for the send time-out) tells the handler and the pool once, after that
// call has returned.
TEST_F(ListenerTest, ACloseDuringABinaryHandlersCallIsToldOnceTheCallReturns) {
    constexpr std::uint32_t kLarge = 6 * 1024 * 1024;
    Gate gate;
    packet_.wait = gate.Wait();
    QEL::ListenerOptions options;
    options.sendStallTimeout = testsupport::Scaled(1000ms);
    ResetEventLogForTests();
    Start(options);
    unsigned id = 0;
    auto client = Connect(&id, 4096);
    ASSERT_TRUE(client->Send(FakePacketHandler::Header(0, 5, kLarge)));
    const std::string line = "Клиент 127.0.0.1 (" + std::to_string(id) + ") ничего не принял за ";
    bool cut = false;
    const auto deadline =
        std::chrono::steady_clock::now() + options.sendStallTimeout * 5 / 4 + testsupport::Scaled(10s);
    while (!cut && std::chrono::steady_clock::now() < deadline) {
        for (LogEntry entry; NextLogEntry(&entry); SetLastShownLogSequence(entry.sequence))
            cut = cut || entry.text.rfind(line, 0) == 0;
        if (!cut) std::this_thread::sleep_for(10ms);  // a poll step
    }
    ASSERT_TRUE(cut);
    EXPECT_EQ(packet_.CallsUnderway(), 1);
    EXPECT_TRUE(packet_.Disconnects().empty());
    EXPECT_EQ(harness_.Count(Event::Disconnected), 0u);

    gate.Open();
    ASSERT_TRUE(WaitForDisconnects(1));
    EXPECT_EQ(harness_.Events().back().clientId, id);
    EXPECT_EQ(packet_.Disconnects(), (std::map<unsigned, int>{{id, 1}}));
    EXPECT_EQ(packet_.ToldDuringACall(), 0);
}

TEST_F(ListenerTest, PortsThatCannotBeListenedOnFailWithBind) {
    struct Case {
        const char* name;
        int offsetInUse;  // -1: none
        int port;         // used when no port is held
    };
    const Case cases[] = {
        {"first port in use", 0, 0},
        {"last port in use", 4, 0},
        {"port 0", -1, 0},
        {"run past 65535", -1, 65532},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testsupport::HeldPort> held;
        int port = c.port;
        if (c.offsetInUse >= 0) {
            port = testsupport::FindFreePortRun();
            held = std::make_unique<testsupport::HeldPort>(port + c.offsetInUse);
            ASSERT_TRUE(held->Held());
        }
        QEL::ListenerOptions options;
        options.bindAddress = "127.0.0.1";
        try {
            QEL::ConnectedClientsPool pool(&harness_, &harness_, port, options);
            ADD_FAILURE() << "constructed";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()).substr(0, 4), "bind") << error.what();
        }
    }
}

int OpenDescriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (folder && readdir(folder)) ++count;
    if (folder) closedir(folder);
    return count;
}

// The soft limit of open descriptors lowered to `room` above what is open, for the test's
// lifetime.
class LoweredOpenFileLimit {
public:
    explicit LoweredOpenFileLimit(int room) {
        lowered_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        const long free = platform::FreeDescriptors();
        rlimit lowered = saved_;
        lowered.rlim_cur = saved_.rlim_cur - static_cast<rlim_t>(free) + static_cast<rlim_t>(room);
        lowered_ = lowered_ && free > room;
        lowered_ = lowered_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredOpenFileLimit() {
        if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    LoweredOpenFileLimit(const LoweredOpenFileLimit&) = delete;
    LoweredOpenFileLimit& operator=(const LoweredOpenFileLimit&) = delete;
    bool Lowered() const { return lowered_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

// Whoever else took the descriptors, the pool's accepts fail: once one is free again it
// accepts. Without a reserve, as the pool itself would otherwise close that connection.
TEST_F(ListenerTest, AcceptsAgainAfterRunningOutOfDescriptors) {
#ifdef __SANITIZE_ADDRESS__
    // The undefined-behaviour checker opens a pipe to check a virtual call: without
    // descriptors it reports every such call as a fault.
    GTEST_SKIP() << "needs descriptors of its own in this build";
#endif
    QEL::ListenerOptions options;
    options.descriptorReserve = 0;
    Start(options);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    // One descriptor for the client's socket: the pool's accept then finds none.
    close(filler.back());
    filler.pop_back();
    LoopbackClient client(harness_.Port());
    // While no descriptor is free the pool cannot take the connection; meanwhile its accept
    // has failed.
    const bool acceptedWithout =
        harness_.WaitUntil([](const std::vector<Event>& events) { return !events.empty(); }, 300ms);
    close(filler.back());
    filler.pop_back();
    const bool accepted = harness_.WaitForConnects(1);
    for (int fd : filler) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(acceptedWithout);
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(client.Send(FakePacketHandler::Header(0, 1)));
    EXPECT_EQ(client.Read(4), "P80;");
}

// A connection that would take one of the descriptors kept for the rest of the program is
// closed at once and never reported; once connections have gone, new ones are taken again.
// The test's clients share the process's descriptors with the pool: two a connection.
TEST_F(ListenerTest, ConnectionsThatWouldTakeTheDescriptorReserveAreClosedUntilThereIsRoom) {
    constexpr int kReserve = 8;
    constexpr int kRoom = kReserve + 24;
    QEL::ListenerOptions options;
    options.descriptorReserve = kReserve;
    ResetEventLogForTests();
    Start(options);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    int refused = 0;
    {
        const LoweredOpenFileLimit limit(kRoom);
        ASSERT_TRUE(limit.Lowered());
        // Three refusals leave descriptors free for the test itself.
        for (int k = 0; k < kRoom && refused < 3; ++k) {
            auto client = std::make_unique<LoopbackClient>(harness_.Port());
            ASSERT_TRUE(client->Send(FakePacketHandler::Header(0, 1)));
            const std::string reply = client->Read(4);
            if (reply.empty()) {
                EXPECT_TRUE(client->Closed()) << k;
                ++refused;
            } else {
                EXPECT_EQ(refused, 0) << k << ": accepted after a refusal";
                EXPECT_EQ(reply, "P80;");
            }
            clients.push_back(std::move(client));
        }
    }
    const std::size_t accepted = clients.size() - static_cast<std::size_t>(refused);
    EXPECT_EQ(refused, 3);
    // What was free before the first refusal, less the reserve, with each connection's two.
    EXPECT_GE(accepted, static_cast<std::size_t>((kRoom - kReserve) / 2 - 2));
    EXPECT_LE(accepted, static_cast<std::size_t>((kRoom - kReserve) / 2));
    EXPECT_EQ(harness_.Count(Event::Connected), accepted);
    EXPECT_EQ(harness_.Count(Event::Refused), 0u);
    // The clients' level of the event log says so, once for the three.
    std::vector<LogEntry> said;
    for (LogEntry entry; NextLogEntry(&entry); SetLastShownLogSequence(entry.sequence)) said.push_back(entry);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].level, 2);
    EXPECT_EQ(said[0].text.rfind("Открытых файлов почти предел", 0), 0u)
        << platform::WideToUtf8(platform::Cp1251ToWide(said[0].text));

    clients.clear();
    ASSERT_TRUE(WaitForDisconnects(accepted));
    const LoweredOpenFileLimit limit(kRoom);
    ASSERT_TRUE(limit.Lowered());
    LoopbackClient again(harness_.Port());
    ASSERT_TRUE(again.Send(FakePacketHandler::Header(0, 1)));
    EXPECT_EQ(again.Read(4), "P80;");
}

TEST_F(ListenerTest, StopTellsEveryHandlerOnceAndTheMonitorNothing) {
    Start();
    unsigned ids[3] = {};
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (unsigned& id : ids) {
        clients.push_back(Connect(&id));
        ASSERT_TRUE(clients.back()->Send(&id == &ids[2] ? std::string("GET /w HTTP/1.1\r\n\r\n")
                                                          : FakePacketHandler::Header(0, 1)));
        clients.back()->Read(4);
    }
    harness_.Stop();
    harness_.Stop();
    EXPECT_EQ(packet_.Disconnects(), (std::map<unsigned, int>{{ids[0], 1}, {ids[1], 1}}));
    EXPECT_EQ(web_.Disconnects(), (std::map<unsigned, int>{{ids[2], 1}}));
    EXPECT_EQ(harness_.Count(Event::Disconnected), 0u);
}

TEST_F(ListenerTest, AStoppedPoolLetsItsPortsGoWhileItLives) {
    Start();
    const int port = harness_.Port();
    harness_.Stop();
    for (int k = 0; k < QEL::ConnectedClientsPool::kPortCount; ++k)
        EXPECT_THROW(LoopbackClient(port + k), std::runtime_error) << "port +" << k << " still accepts";
    // The stopped pool still exists (a sender may hold it): a new one takes its ports.
    QEL::ListenerOptions options;
    options.bindAddress = "127.0.0.1";
    QEL::ConnectedClientsPool next(&harness_, &harness_, port, options);
    LoopbackClient client(port + 4);
    EXPECT_TRUE(harness_.WaitForConnects(1));
}

TEST_F(ListenerTest, ARequestThatHasBegunMustEndInTime) {
    struct Case {
        const char* name;
        std::string first;  // answered with `reply`
        std::string reply;  // also what may come before the close
        std::string second;  // never finished
    };
    const std::string text = "GET /1 HTTP/1.1\r\n\r\n";
    const std::string packet = FakePacketHandler::Header(0, 1);
    const Case cases[] = {
        {"text: first four bytes only", "", "", "GET "},
        {"text: head cut short", "", "", "GET /a HTTP/1.1\r\nHost: x"},
        {"text: body cut short", "", "", "POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
        {"text: second head cut short", text, "W/1:;", "GET /2 HTTP/1.1\r\n"},
        {"text: second head read ahead", "", "W/1:;", "GET /1 HTTP/1.1\r\n\r\nGET /2 HT"},
        // The head comes whole with the first bytes of the request: the body still has its time.
        {"text: second body cut short", text, "W/1:;", "POST /b HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"},
        {"packet: first four bytes only", "", "", packet.substr(0, 4)},
        {"packet: half a header", "", "", packet.substr(0, 40)},
        {"packet: body cut short", "", "", FakePacketHandler::Header(10, 1) + "abc"},
        {"packet: second header cut short", packet, "P80;", packet.substr(0, 1)},
        // The header comes whole: its body still has the request's time.
        {"packet: second body cut short", packet, "P80;", FakePacketHandler::Header(10, 1)},
        // Short requests that are no web request go to the packet side.
        {"packet: a HEAD request", "", "", "HEAD /api/v1/session HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"packet: a lower-case get", "", "", "get /a HTTP/1.1\r\n\r\n"},
    };
    QEL::ListenerOptions options;
    options.firstBytesTimeout = 500ms;
    Start(options);
    std::size_t disconnects = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        if (!c.first.empty()) {
            ASSERT_TRUE(client->Send(c.first));
            EXPECT_EQ(client->Read(c.reply.size()), c.reply);
        }
        ASSERT_TRUE(client->Send(c.second));
        const std::string reply = client->ReadUntilClosed(10s);
        EXPECT_TRUE(client->Closed());
        EXPECT_TRUE(reply.empty() || reply == c.reply) << reply;
        EXPECT_TRUE(WaitForDisconnects(++disconnects));
    }
    // Silence between requests is no request begun; a request sent in pieces within the
    // time is answered.
    const struct {
        const char* name;
        std::string first;
        std::string reply;
        std::vector<std::string> pieces;
        std::string answer;
    } framings[] = {
        {"text", text, "W/1:;", {"POST /3 HTTP/1.1\r\n", "Content-Length: 2\r\n\r\n", "ok"}, "W/3:ok;"},
        {"packet", packet, "P80;", {FakePacketHandler::Header(2, 1).substr(0, 30),
                                     FakePacketHandler::Header(2, 1).substr(30), "ok"}, "P82;"},
    };
    for (const auto& f : framings) {
        SCOPED_TRACE(f.name);
        auto client = Connect();
        ASSERT_TRUE(client->Send(f.first));
        EXPECT_EQ(client->Read(f.reply.size()), f.reply);
        EXPECT_EQ(client->ReadUntilClosed(1500ms), "");
        EXPECT_FALSE(client->Closed());
        for (const std::string& piece : f.pieces) ASSERT_TRUE(client->Send(piece));
        EXPECT_EQ(client->Read(f.answer.size()), f.answer);
    }
}

TEST_F(ListenerTest, ABacklogsBuffersAreNotKeptAfterItDrains) {
    Start();
    unsigned id = 0;
    auto client = Connect(&id, 4096);
    const std::vector<std::uint8_t> chunk(16 * 1024, 'd');
    constexpr int kChunks = 256;  // 4 MiB, within the queue bound
    for (int k = 0; k < kChunks; ++k) ASSERT_TRUE(harness_.SendToClient(id, chunk)) << k;
    EXPECT_EQ(client->Read(chunk.size() * kChunks, 30s).size(), chunk.size() * kChunks);
    std::shared_ptr<QEL::ConnectedClient> connection;
    {
        std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
        connection = harness_.Pool().FindClient(id);
    }
    ASSERT_TRUE(connection);
    const std::size_t bound = QEL::ListenerOptions{}.queueFreePass;
    // The last write's completion may still be on its way; some buffers stay for reuse.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::size_t spare = connection->SpareBytes();
    while ((spare == 0 || spare > bound) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        spare = connection->SpareBytes();
    }
    EXPECT_GT(spare, 0u);
    EXPECT_LE(spare, bound);
}

// A client that stops reading while bytes wait for it is closed once it has taken none of them
// for the send time-out, with one line in the event log: with its replies queued (web and
// packet) and with a reply that the system's buffers alone hold. Meanwhile a client that reads
// a large reply at 4 KB a second, with the queue and the system's buffers full all the while,
// is never cut off and gets it whole.
TEST_F(ListenerTest, AClientThatTakesNothingForTheSendTimeOutIsClosedAndASteadySlowReaderIsNot) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kStall{1500};
    const std::chrono::milliseconds stall = testsupport::Scaled(kStall);
    constexpr std::uint32_t kReply = 64 * 1024;
    // Well past what the system's buffers on both ends take in.
    constexpr std::uint32_t kLarge = 6 * 1024 * 1024;
    std::string web, packet;
    for (int k = 0; k < 200; ++k) {
        web += "GET /" + std::to_string(k) + " HTTP/1.1\r\n\r\n";
        packet += FakePacketHandler::Header(0, 3, kReply);
    }
    const struct {
        const char* name;
        std::string requests;
    } cases[] = {
        {"web, replies queued", web},
        {"packet, replies queued", packet},
        {"one reply in the system's buffers", "GET /1 HTTP/1.1\r\n\r\n"},
    };
    web_.padding = kReply;
    QEL::ListenerOptions options;
    options.readPauseBytes = 256 * 1024;
    options.sendStallTimeout = stall;
    ResetEventLogForTests();
    Start(options);

    unsigned slowId = 0;
    auto slow = Connect(&slowId, 4096);
    std::shared_ptr<QEL::ConnectedClient> slowConnection;
    {
        std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
        slowConnection = harness_.Pool().FindClient(slowId);
    }
    ASSERT_TRUE(slowConnection);
    ASSERT_TRUE(slow->Send(FakePacketHandler::Header(0, 3, kLarge)));
    std::string got;
    std::size_t queuedAfterSlowPart = 0;
    std::thread reader([&] {
        const auto end = Clock::now() + 4 * stall;
        for (auto next = Clock::now(); next < end; next += 125ms) {
            std::this_thread::sleep_until(next);  // the reader's pace: 512 bytes an eighth of a second
            got += slow->Read(512, 1000ms);
        }
        queuedAfterSlowPart = slowConnection->QueuedBytes();
        got += slow->Read(FakePacketHandler::kHeader + kLarge - got.size(), 60s);
    });

    std::vector<std::unique_ptr<LoopbackClient>> stalled;
    std::vector<unsigned> ids;
    for (const auto& c : cases) {
        unsigned id = 0;
        stalled.push_back(Connect(&id, 4096));
        ids.push_back(id);
        EXPECT_TRUE(stalled.back()->Send(c.requests)) << c.name;
    }
    const auto sent = Clock::now();
    const auto closed = [&](unsigned id) {
        return [id](const std::vector<Event>& events) {
            return std::any_of(events.begin(), events.end(), [id](const Event& e) {
                return e.kind == Event::Disconnected && e.clientId == id;
            });
        };
    };
    // Not before their time: the last byte any of them took came after the requests.
    EXPECT_FALSE(harness_.WaitUntil(
        [&](const std::vector<Event>& events) {
            return std::any_of(ids.begin(), ids.end(), [&](unsigned id) { return closed(id)(events); });
        },
        kStall * 8 / 10));
    for (std::size_t k = 0; k < ids.size(); ++k)
        EXPECT_TRUE(harness_.WaitUntil(closed(ids[k]), kStall * 5 / 4 + 3s)) << cases[k].name;
    EXPECT_LE(Clock::now() - sent, stall * 5 / 4 + testsupport::Scaled(3s));
    reader.join();

    EXPECT_GT(queuedAfterSlowPart, 0u) << "the slow reader's reply must outgrow the system's buffers";
    ASSERT_EQ(got.size(), FakePacketHandler::kHeader + kLarge);
    EXPECT_EQ(got.find_first_not_of('b', FakePacketHandler::kHeader), std::string::npos);
    EXPECT_FALSE(closed(slowId)(harness_.Events()));
    ASSERT_TRUE(slow->Send(FakePacketHandler::Header(0, 1)));
    EXPECT_EQ(slow->Read(4), "P80;");

    // One line for each connection cut off, none for the slow reader; each handler told.
    std::vector<std::string> said;
    for (LogEntry entry; NextLogEntry(&entry); SetLastShownLogSequence(entry.sequence))
        if (entry.level == 2) said.push_back(entry.text);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::string line = "Клиент 127.0.0.1 (" + std::to_string(ids[k]) + ") ничего не принял за ";
        EXPECT_EQ(std::count_if(said.begin(), said.end(), [&](const std::string& s) { return s.rfind(line, 0) == 0; }),
                  1)
            << cases[k].name;
    }
    EXPECT_EQ(said.size(), ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        std::lock_guard<std::mutex> lock(harness_.Pool().TableLock());
        EXPECT_FALSE(harness_.Pool().FindClient(ids[k])) << cases[k].name;
    }
    EXPECT_EQ(web_.Disconnects().size() + packet_.Disconnects().size(), ids.size());
}

}  // namespace
