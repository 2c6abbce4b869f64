/*
 * Tests a policy-file service on a loopback address: a client that sends the policy request gets
 * the file's bytes plus a terminating zero, and any other input ends the connection with no reply.
 * The service writes its log from its own thread through a locked streambuf, so the test thread
 * can wait for a log line; Exchange uses the "Bytes received" lines to pace requests sent in
 * pieces. The tests cover rereading the file for every request, the exact log text, a port already
 * taken, a read time-out for silent clients, and Stop returning promptly in each state of the
 * service thread.
 */
#include "clients/policy/PolicyServer.h"

#include "tests/support/FreePorts.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include "common/Regex.h"
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::LoopbackClient;

// The service writes from its own thread while the test waits for a line.
class LockedText : public std::streambuf {
public:
    // Returns a copy taken under the lock, so the caller can search it while the service goes on
    // writing.
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    // Polls Text, yielding between tries, until part appears; gives false once the wait has passed
    // without it.
    bool WaitFor(const std::string& part, std::chrono::milliseconds wait = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (Text().find(part) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

protected:
    // The streambuf has no put area of its own, so every single character reaches here; eof is not
    // a character, and not_eof is returned so the stream does not see it as a failure.
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(mutex_);
        text_.push_back(static_cast<char>(c));
        return c;
    }
    // Appends the whole block under one lock, so a multi-character write lands in text_ in one
    // piece.
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, static_cast<std::size_t>(size));
        return size;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// The 22 characters of the request plus its terminating zero; giving the length keeps the zero,
// which a plain C string would drop.
const std::string kRequest("<policy-file-request/>\0", 23);
const std::string kPolicy = "<cross-domain-policy><allow-access-from domain=\"*\" to-ports=\"*\"/></cross-domain-policy>";

class PolicyServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, read back through BoundPort; the send buffer is
    // fixed at 4096, which StuckReader relies on.
    void StartService(std::chrono::milliseconds readTimeout = 5s) {
        PolicyServer::Options options;
        options.sendBuffer = 4096;
        options.bindAddress = "127.0.0.1";
        options.port = 0;
        options.output = &stream_;
        options.readTimeout = readTimeout;
        service_ = std::make_unique<PolicyServer>(options);
        service_->Start(policyPath_);
        ASSERT_NE(service_->BoundPort(), 0);
    }
    // The reply to one exchange: the pieces are sent one after the other, each once the
    // service has received the one before.
    std::string Exchange(const std::vector<std::string>& pieces, bool closeAfter = false) {
        LoopbackClient client(service_->BoundPort());
        std::size_t total = 0;
        for (const auto& piece : pieces) {
            EXPECT_TRUE(client.Send(piece));
            total += piece.size();
            // Before the next piece, waits for the log line carrying this piece's size, e.g.
            // "Bytes received: 10" for the first of a 10 + 13 split, so the service gets the
            // pieces in separate receives.
            if (&piece != &pieces.back()) {
                EXPECT_TRUE(text_.WaitFor("Bytes received: " + std::to_string(piece.size()) + "\r\n"));
            }
        }
        // Shuts down only the writing half, so the service sees the end of input while the reply
        // can still be read.
        if (closeAfter) client.ShutdownWrite();
        const std::string reply = client.ReadUntilClosed();
        EXPECT_TRUE(client.Closed());
        return reply;
    }

    testsupport::TempFolder folder_;
    std::string policyPath_ = folder_.File("crossdomain.xml");
    LockedText text_;
    std::ostream stream_{&text_};
    std::unique_ptr<PolicyServer> service_;
};

TEST_F(PolicyServerTest, AnswersPolicyRequestsAndClosesOthersSilently) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool closeAfter;
        bool answered;
    };
    // The whole 23-byte request, the same split 10 + 13, and its first 22 bytes followed by a
    // close are answered; an HTTP request line, and the 7 bytes "<policy" followed by a close, are
    // not.
    const Case cases[] = {
        {"whole request", {kRequest}, false, true},
        {"two segments of 10 and 13", {kRequest.substr(0, 10), kRequest.substr(10)}, false, true},
        {"22 bytes then close", {kRequest.substr(0, 22)}, true, true},
        {"HTTP request line", {"GET /crossdomain.xml HTTP/1.1\r\n\r\n"}, false, false},
        {"short request then close", {"<policy"}, true, false},
    };
    testsupport::WriteBytes(policyPath_, kPolicy);
    StartService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Exchange(c.pieces, c.closeAfter), c.answered ? kPolicy + '\0' : "");
    }
}

TEST_F(PolicyServerTest, ReadsTheFileAgainForEveryRequest) {
    StartService();
    // The policy file does not exist yet, so the request gets no reply.
    EXPECT_EQ(Exchange({kRequest}), "");  // no file yet
    testsupport::WriteBytes(policyPath_, kPolicy);
    EXPECT_EQ(Exchange({kRequest}), kPolicy + '\0');
    testsupport::WriteBytes(policyPath_, "<edited/>");
    EXPECT_EQ(Exchange({kRequest}), std::string("<edited/>\0", 10));
    // A file kMaxReply + 100 bytes long is cut to kMaxReply bytes before the zero is added.
    const std::string large(PolicyServer::kMaxReply + 100, 'x');
    testsupport::WriteBytes(policyPath_, large);
    EXPECT_EQ(Exchange({kRequest}), large.substr(0, PolicyServer::kMaxReply) + '\0');
    // An empty file gives no reply either; the log line for this case is checked after Stop.
    testsupport::WriteBytes(policyPath_, "");
    EXPECT_EQ(Exchange({kRequest}), "");
    service_->Stop();
    EXPECT_NE(text_.Text().find("Nothing to send.\n\n"), std::string::npos);
}

TEST_F(PolicyServerTest, WritesItsLinesToTheOutput) {
    testsupport::WriteBytes(policyPath_, kPolicy);
    StartService();
    EXPECT_EQ(Exchange({kRequest}), kPolicy + '\0');
    service_->Stop();
    // Replaces each "dd.dd.dddd dd:dd:dd : " timestamp with "<date> : ", so the rest of the log
    // can be compared exactly.
    const std::string masked = std::regex_replace(
        text_.Text(), std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d : )"), "<date> : ");
    EXPECT_EQ(masked, "Crossdomain.xml filepath set to:\r\n" + policyPath_ +
                          "\r\n"
                          "Press ESCAPE to terminate program.\r\n"
                          "Starting up TCP server on port 0.\r\n"
                          "Started server thread.\r\n" +
                          std::string(64, '-') +
                          "\r\n"
                          "<date> : Connection from 127.0.0.1\r\n\r\n"
                          "Bytes received: 23\r\n" +
                          kRequest + "\r\n\r\nSent:\n" + kPolicy + "\n\nLeaving server thread.\r\n");
}

// HeldPort keeps the port bound, so Start fails: BoundPort stays 0, the service is not running,
// the log ends with the bind failure, and Stop afterwards writes nothing more.
TEST_F(PolicyServerTest, PortInUseLeavesTheServiceOff) {
    testsupport::HeldPort held;
    PolicyServer::Options options;
    options.bindAddress = "127.0.0.1";
    options.port = held.Port();
    options.output = &stream_;
    PolicyServer service(options);
    service.Start(policyPath_);
    EXPECT_EQ(service.BoundPort(), 0);
    EXPECT_FALSE(service.IsRunning());
    const std::string text = text_.Text();
    EXPECT_EQ(text.substr(text.size() - 24), "Unable to bind socket!\r\n");
    service.Stop();
    EXPECT_EQ(text_.Text(), text);
}

TEST_F(PolicyServerTest, SilentClientHoldsTheNextOneAtMostTheReadTimeOut) {
    testsupport::WriteBytes(policyPath_, kPolicy);
    // With a 200 ms read time-out, the silent client is dropped long before the 3 s the next
    // client waits.
    StartService(200ms);
    LoopbackClient silent(service_->BoundPort());
    // Waits until the service has logged the silent connection, so it is busy with it when the
    // next client connects.
    ASSERT_TRUE(text_.WaitFor("Connection from"));
    LoopbackClient next(service_->BoundPort());
    ASSERT_TRUE(next.Send(kRequest));
    // Without the time-out the silent client would hold the service for ever.
    EXPECT_EQ(next.ReadUntilClosed(3s), kPolicy + '\0');
    // The silent client gets no bytes and finds its connection closed; the log records the receive
    // failure with the text checked below.
    EXPECT_TRUE(silent.ReadUntilClosed(1s).empty());
    EXPECT_TRUE(silent.Closed());
    EXPECT_NE(text_.Text().find("recv failed: 10060\r\n"), std::string::npos);
}

// A peer that asks for the policy and then reads nothing: its receive buffer is made so small,
// and the service's send buffer is fixed, that a large reply cannot all be taken from it.
class StuckReader {
public:
    // The receive buffer is set before connect, so the small size is in force when the connection
    // is made; Connected is true only when both connect and the whole 23-byte request succeed, and
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    explicit StuckReader(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int receiveBuffer = 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     send(fd_, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == ssize_t(kRequest.size());
    }
    ~StuckReader() { close(fd_); }
    // Copying is deleted, so each socket is closed by exactly one destructor.
    StuckReader(const StuckReader&) = delete;
    StuckReader& operator=(const StuckReader&) = delete;
    bool Connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(PolicyServerTest, StopReturnsPromptlyWhateverTheThreadIsDoing) {
    enum class Peer { None, Silent, NotReading };
    struct Case {
        const char* name;
        Peer peer;
    };
    // Each case starts a new service with a file of exactly kMaxReply bytes, larger than what the
    // stuck peer's small buffer can take.
    for (const Case c : {Case{"right after Start", Peer::None}, Case{"during a silent client", Peer::Silent},
                         Case{"during a reply the peer does not read", Peer::NotReading}}) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(policyPath_, std::string(PolicyServer::kMaxReply, 'p'));
        // Far longer than the bound below: a Stop that waits for the time-out fails clearly.
        StartService(10s);
        std::unique_ptr<LoopbackClient> silent;
        std::unique_ptr<StuckReader> stuck;
        if (c.peer == Peer::Silent) {
            silent = std::make_unique<LoopbackClient>(service_->BoundPort());
            ASSERT_TRUE(text_.WaitFor("Connection from"));
        } else if (c.peer == Peer::NotReading) {
            stuck = std::make_unique<StuckReader>(service_->BoundPort());
            ASSERT_TRUE(stuck->Connected());
            // Waits for the 23 bytes of the request to be logged, so the thread has the request
            // before Stop is called.
            ASSERT_TRUE(text_.WaitFor("Bytes received: 23\r\n"));
        }
        const auto started = std::chrono::steady_clock::now();
        service_->Stop();
        // In every case Stop must finish within 2 s, leave the service off with no bound port, and
        // have the thread's leaving line as the log's last line.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_FALSE(service_->IsRunning());
        EXPECT_EQ(service_->BoundPort(), 0);
        const std::string text = text_.Text();
        EXPECT_EQ(text.substr(text.size() - 24), "Leaving server thread.\r\n");
    }
}

}  // namespace
