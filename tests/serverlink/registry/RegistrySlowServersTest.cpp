// The registry with the real protocol client beside video servers that answer late or not
// at all: one server's wait holds up only that server, and a stop ends such waits at once.
#include "LiveTestServer.h"

#include "serverlink/client/TServerDM.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/UnansweredPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace r = registry_result;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr const char* kServerPassword = "secret";
// Well under the link's 10 s time-out, yet far above what a stop needs on a loaded machine.
constexpr auto kStopBound = 5s;

// Plain JPEG cameras: a frame comes with every reply.
std::unique_ptr<testserver::TestVideoServer> StartPlainServer(int first, int count, std::uint16_t port = 0) {
    return StartLiveServer(first, count, kServerPassword, std::vector<testserver::CameraProfile>(static_cast<std::size_t>(count)),
                           port);
}

void SetSilent(testserver::TestVideoServer& server) {
    server.GetScenario().Change([](testserver::ScenarioState& s) { s.silent = true; });
}

// The link's time-out for one test, the one before restored after it.
class LinkTimeout {
public:
    explicit LinkTimeout(std::chrono::milliseconds timeout) { zorclient::TServerDM::SetTimeout(timeout); }
    ~LinkTimeout() { zorclient::TServerDM::SetTimeout(previous_); }
    LinkTimeout(const LinkTimeout&) = delete;
    LinkTimeout& operator=(const LinkTimeout&) = delete;

private:
    const std::chrono::milliseconds previous_ = zorclient::TServerDM::Timeout();
};

std::size_t LiveRequests(const testserver::TestVideoServer& server) {
    std::size_t n = 0;
    for (const auto& r : server.Requests()) n += r.header.command == zor::command::kLivePictures ? 1 : 0;
    return n;
}

// A video server that trickles: every connection gets one byte every `gap` and never a
// whole reply header, so each of the client's waits ends with a byte and the exchange never
// does. Its first connection is closed at once, so that the load at connect time fails
// rather than waits on it; the server is then repaired onto the trickle.
class TricklingPeer {
public:
    explicit TricklingPeer(std::chrono::milliseconds gap)
        : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}), timer_(io_), gap_(gap) {
        Accept();
        Tick();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TricklingPeer() {
        io_.stop();
        thread_.join();
    }
    TricklingPeer(const TricklingPeer&) = delete;
    TricklingPeer& operator=(const TricklingPeer&) = delete;

    std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
    // Connections that got the trickle, as far as the peer's thread has seen.
    std::size_t Trickled() const { return trickled_; }

private:
    void Accept() {
        acceptor_.async_accept([this](const boost::system::error_code& e, boost::asio::ip::tcp::socket socket) {
            if (e) return;
            if (accepted_++ > 0) {
                sockets_.push_back(std::move(socket));
                ++trickled_;
            }
            Accept();
        });
    }
    void Tick() {
        timer_.expires_after(gap_);
        timer_.async_wait([this](const boost::system::error_code& e) {
            if (e) return;
            static const char kByte = 0;
            for (auto& socket : sockets_) {
                boost::system::error_code ignored;
                socket.write_some(boost::asio::buffer(&kByte, 1), ignored);
            }
            Tick();
        });
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer timer_;
    std::chrono::milliseconds gap_;
    std::size_t accepted_ = 0;
    std::vector<boost::asio::ip::tcp::socket> sockets_;
    std::atomic<std::size_t> trickled_{0};
    std::thread thread_;
};

class RegistrySlowServers : public ::testing::Test {
protected:
    // Servers in list order: the healthy one (cameras 1 and 2) at `healthyAt`, `others`
    // more (cameras 11.., two each) around it.
    void StartServers(int others, std::size_t healthyAt) {
        for (int k = 0; k < others; ++k) others_.push_back(StartPlainServer(10 + 2 * k, 2));
        healthy_ = StartPlainServer(0, 2);
        ASSERT_TRUE(healthy_);
        for (const auto& s : others_) ASSERT_TRUE(s);
        std::vector<std::uint16_t> ports;
        for (const auto& s : others_) ports.push_back(s->Port());
        ports.insert(ports.begin() + static_cast<std::ptrdiff_t>(healthyAt), healthy_->Port());
        ports_ = ports;
    }

    void MakeLinker(bool startWorker, std::chrono::milliseconds workerPeriod = 1000ms) {
        ZORLinker::Options options;
        options.startWorker = startWorker;
        options.workerPeriod = workerPeriod;
        options.decoderFolder = testsupport::ProgramFolder() + "/";
        auto module = std::make_unique<ZorDllCustomLibModule>();
        module_ = module.get();
        linker_ = std::make_unique<ZORLinker>(std::move(module), options);
        ASSERT_TRUE(linker_->IsLoaded());
        int count = 0;
        for (const std::uint16_t port : ports_)
            ASSERT_EQ(linker_->AddServer("127.0.0.1", 0, port, 0, kServerPassword, &count, false), r::kOk);
    }

    // Every server loaded: `cameras` cameras offered.
    bool ConnectAndLoad(std::size_t cameras) {
        linker_->ConnectAll();
        return testsupport::WaitUntil([&] {
            std::vector<CameraInfo> infos;
            return linker_->GetCameraInfos(&infos) == r::kOk && infos.size() == cameras;
        });
    }

    bool HealthyFrame() {
        unsigned count = 0;
        return linker_->GetFrames(&count, {1}, &frames_, 7) == r::kOk && count == 1 && frames_[0].camera == 1 &&
               !frames_[0].data.empty();
    }

    // The cameras of one GetFrames call over `cameras` that came with a picture.
    std::vector<int> FramesOf(const std::vector<int>& cameras) {
        unsigned count = 0;
        std::vector<int> got;
        if (linker_->GetFrames(&count, cameras, &frames_, 7) != r::kOk) return got;
        for (unsigned i = 0; i < count; ++i)
            if (!frames_[i].data.empty()) got.push_back(frames_[i].camera);
        return got;
    }

    bool HealthyNamed() {
        std::string name;
        return linker_->GetCameraName(2, &name) == r::kOk && name == "Камера 2";
    }

    // The server's state is connected and its two cameras are offered.
    bool Loaded(std::uint16_t port) {
        std::vector<ServerState> states;
        if (linker_->GetServerStates(&states) != r::kOk) return false;
        for (const auto& s : states)
            if (s.port == port) return s.state == zor::kSocketConnected && s.cameraCount == 2;
        return false;
    }

    int IdOf(std::uint16_t port) {
        std::vector<ServerState> states;
        if (linker_->GetServerStates(&states) != r::kOk) return 0;
        for (const auto& s : states)
            if (s.port == port) return s.serverId;
        return 0;
    }

    std::unique_ptr<testserver::TestVideoServer> healthy_;
    std::vector<std::unique_ptr<testserver::TestVideoServer>> others_;
    std::vector<std::uint16_t> ports_;
    ZorDllCustomLibModule* module_ = nullptr;  // owned by the registry
    std::unique_ptr<ZORLinker> linker_;
    std::vector<TZorFrame> frames_;
};

// Silent servers listed first: while ConnectAll waits on their logins, the healthy server
// is loaded, its cameras named and its pictures fetched; a DisconnectAll ends the waits.
TEST_F(RegistrySlowServers, ConnectAllWaitingOnSilentServersHoldsUpNoneOfTheHealthyOne) {
    StartServers(3, 3);
    for (const auto& s : others_) SetSilent(*s);
    MakeLinker(false);
    std::atomic<bool> connected{false};
    std::thread connecting([&] {
        linker_->ConnectAll();
        connected = true;
    });
    for (const auto& s : others_) EXPECT_TRUE(s->WaitForCommand(zor::command::kLogin, 1, testsupport::Scaled(5000ms)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return HealthyNamed() && HealthyFrame(); }));
    std::vector<CameraInfo> infos;
    EXPECT_EQ(linker_->GetCameraInfos(&infos), r::kOk);
    EXPECT_EQ(infos.size(), 2u);
    EXPECT_FALSE(connected);

    const auto stop = Steady::now();
    EXPECT_EQ(linker_->DisconnectAll(), r::kOk);
    connecting.join();
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

// Both servers loaded, then one falls silent: a request to it waits out its time-out, and
// meanwhile the healthy server's pictures, status and every query answer as usual.
TEST_F(RegistrySlowServers, AServerThatFallsSilentHoldsUpOnlyItsOwnRequests) {
    StartServers(1, 0);
    MakeLinker(false);
    ASSERT_TRUE(ConnectAndLoad(4));
    const int silentId = IdOf(others_[0]->Port());
    const int healthyId = IdOf(healthy_->Port());
    ASSERT_GT(silentId, 0);
    SetSilent(*others_[0]);
    std::atomic<bool> answered{false};
    std::thread waiting([&] {
        unsigned short minutes[60] = {};
        linker_->ReadIndexDia(silentId, 11, 12, 46000.0, 45999.0, minutes, 60);
        answered = true;
    });
    EXPECT_TRUE(others_[0]->WaitForCommand(zor::command::kArchiveIndex, 1, testsupport::Scaled(5000ms)));

    for (int k = 0; k < 3; ++k) EXPECT_TRUE(testsupport::WaitUntil([&] { return HealthyFrame(); }));
    zor::TCamStatusData status;
    EXPECT_GT(module_->GetCamsStatus(healthyId, &status), 0);
    EXPECT_TRUE(HealthyNamed());
    EXPECT_EQ(linker_->CamTele(1, 1, 10, 10, 0), r::kOk);
    EXPECT_FALSE(answered);

    const auto stop = Steady::now();
    linker_->DisconnectAll();
    waiting.join();
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

// Pictures of a healthy server and of one that has fallen silent, asked in the same calls:
// every call brings the healthy camera's picture without waiting out the silent server's
// time-out, and the silent server, whose exchange is still out, is not asked again. The
// time-out is a minute, so that the silent exchange is still out after the last call however
// slowly a loaded machine makes them; each call is held to half of it: one that waited it
// out takes all of it, while a loaded machine may take its time over the healthy reply.
TEST_F(RegistrySlowServers, ASilentServerAskedBesideAHealthyOneHoldsUpNoneOfItsPictures) {
    const LinkTimeout timeout(1min);
    StartServers(1, 0);
    MakeLinker(false);
    ASSERT_TRUE(ConnectAndLoad(4));
    SetSilent(*others_[0]);
    others_[0]->ClearRequests();

    for (int call = 0; call < 20; ++call) {
        const auto start = Steady::now();
        const std::vector<int> got = FramesOf({1, 11});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
        ASSERT_EQ(got, std::vector<int>{1}) << "call " << call;
        ASSERT_LT(took.count(), zorclient::TServerDM::Timeout().count() / 2) << "ms, call " << call;
    }
    EXPECT_EQ(LiveRequests(*others_[0]), 1u);

    const auto stop = Steady::now();
    linker_->DisconnectAll();
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

// A server that answers later than the call waits: its reply is taken in by a later call,
// and until then it is not asked again.
TEST_F(RegistrySlowServers, AReplyLaterThanItsCallComesInALaterOne) {
    StartServers(1, 0);
    MakeLinker(false);
    ASSERT_TRUE(ConnectAndLoad(4));
    // Far longer than the grace the call gives it, yet well within the link's time-out.
    others_[0]->GetScenario().Change([](testserver::ScenarioState& s) { s.replyDelay = 2000ms; });
    others_[0]->ClearRequests();

    EXPECT_EQ(FramesOf({1, 11}), std::vector<int>{1});
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            const std::vector<int> got = FramesOf({1, 11});
            return std::find(got.begin(), got.end(), 11) != got.end();
        },
        10000ms));
    EXPECT_EQ(LiveRequests(*others_[0]), 1u);
    linker_->DisconnectAll();
}

// Servers answering 120 ms and 500 ms late beside one that answered at once and falls silent
// while the late ones' exchanges are out: no call waits for the silent server's exchange once
// a late server's pictures are in, whichever call sent for them, and both late servers'
// pictures keep coming.
TEST_F(RegistrySlowServers, AServerFallingSilentBesideLateOnesHoldsUpNoCallPastTheirReplies) {
    StartServers(2, 0);
    MakeLinker(false);
    ASSERT_TRUE(ConnectAndLoad(6));
    constexpr auto kSlower = 500ms;
    healthy_->GetScenario().Change([](testserver::ScenarioState& s) { s.replyDelay = 120ms; });
    others_[0]->GetScenario().Change([&](testserver::ScenarioState& s) { s.replyDelay = kSlower; });
    testserver::TestVideoServer& falling = *others_[1];
    const std::vector<int> cameras{1, 11, 13};
    const auto has = [](const std::vector<int>& got, int camera) {
        return std::find(got.begin(), got.end(), camera) != got.end();
    };

    // A call that brought the prompt server's picture alone: the late servers' exchanges are
    // still out as it falls silent.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const std::vector<int> got = FramesOf(cameras);
        return got == std::vector<int>{13};
    }));
    SetSilent(falling);

    // Well short of the silent server's time-out, yet room enough for a loaded machine.
    const auto bound = kSlower + ZORLinker::Options{}.liveGrace + testsupport::Scaled(1000ms);
    ASSERT_LT(bound, zorclient::TServerDM::Timeout());
    Steady::duration longest{};
    int fast = 0, slow = 0;
    const auto until = Steady::now() + testsupport::Scaled(10000ms);
    while ((fast < 3 || slow < 3) && Steady::now() < until) {
        const auto start = Steady::now();
        const std::vector<int> got = FramesOf(cameras);
        longest = std::max(longest, Steady::now() - start);
        fast += has(got, 1);
        slow += has(got, 11);
        if (longest >= bound) break;
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(),
              std::chrono::duration_cast<std::chrono::milliseconds>(bound).count())
        << "ms of the longest call";
    EXPECT_GE(fast, 3);
    EXPECT_GE(slow, 3);

    const auto stop = Steady::now();
    linker_->DisconnectAll();
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

// A server whose host does not answer the connect stays connecting; a DisconnectAll ends
// that connect at once instead of waiting out its time-out with the server lock held.
TEST_F(RegistrySlowServers, DisconnectAllEndsAConnectThatWaitsOnAnUnansweringHost) {
    testsupport::UnansweredPort unanswered;
    if (!unanswered.Ready()) GTEST_SKIP() << testsupport::UnansweredPort::kUnavailable;
    StartServers(0, 0);
    ports_.push_back(static_cast<std::uint16_t>(unanswered.Port()));
    MakeLinker(false);
    ASSERT_TRUE(ConnectAndLoad(2));
    EXPECT_TRUE(HealthyFrame());
    std::vector<ServerState> states;
    ASSERT_EQ(linker_->GetServerStates(&states), r::kOk);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].state, zor::kSocketConnecting);

    const auto stop = Steady::now();
    EXPECT_EQ(linker_->DisconnectAll(), r::kOk);
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

// Servers that fail beside servers that answer late, or not at all: each is repaired and
// loaded again on its own rounds' time, however long the others keep the worker's
// exchanges with them waiting. The worker runs ten times as fast as it does in service
// and the link's time-out is short, so that the rounds of a whole repair cycle come in
// seconds: checks every 200 ms, a repair after 3 s of failures and every 6 s after that.
TEST_F(RegistrySlowServers, FailedServersComeBackOnTimeBesideSlowAndSilentOnes) {
    struct TimeoutRestored {
        ~TimeoutRestored() { zorclient::TServerDM::SetTimeout(10s); }
    } restored;
    constexpr auto kTimeout = 3s;
    zorclient::TServerDM::SetTimeout(kTimeout);
    // others_: silent, slow, slow, stopped for a while; the healthy one restarts; the
    // trickling one comes last.
    StartServers(4, 4);
    const TricklingPeer trickling(500ms);
    ports_.push_back(trickling.Port());
    MakeLinker(true, 100ms);
    ASSERT_TRUE(ConnectAndLoad(10));

    SetSilent(*others_[0]);
    for (std::size_t k : {1u, 2u})
        others_[k]->GetScenario().Change([](testserver::ScenarioState& s) { s.replyDelay = 1500ms; });
    SetSilent(*others_[3]);
    const std::uint16_t restartedPort = healthy_->Port();
    healthy_.reset();
    healthy_ = StartPlainServer(0, 2, restartedPort);
    ASSERT_TRUE(healthy_);
    const auto restarted = Steady::now();
    // The stopped server's exchange waits out its time-out before anything shows.
    const std::uint16_t stoppedPort = others_[3]->Port();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Loaded(stoppedPort); }, 3 * kTimeout));
    others_[3]->GetScenario().Change([](testserver::ScenarioState& s) { s.silent = false; });
    const auto resumed = Steady::now();

    // Back within what their own rounds take: a load that waited on the stopped server
    // failing at the time-out, then the next repair 30 checks on, then the load.
    constexpr auto kBack = 2 * (kTimeout + 6s);
    std::optional<Steady::duration> restartedBack;
    std::optional<Steady::duration> resumedBack;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            if (!restartedBack && Loaded(restartedPort) && healthy_->WaitForCommand(zor::command::kLogin, 1, 0ms))
                restartedBack = Steady::now() - restarted;
            if (!resumedBack && Loaded(stoppedPort)) resumedBack = Steady::now() - resumed;
            return restartedBack && resumedBack;
        },
        kBack));
    // The trickling server was repaired onto its trickle meanwhile, and holds its round.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return trickling.Trickled() > 0; }, 10s));
    linker_.reset();
}

// The worker's rounds wait on the watchdog replies of silent servers; destroying the
// registry ends those waits instead of sitting out their time-outs.
TEST_F(RegistrySlowServers, TheRegistryStopsAtOnceWhileItsWorkerWaitsOnSilentServers) {
    StartServers(2, 0);
    MakeLinker(true);
    ASSERT_TRUE(ConnectAndLoad(6));
    // Cleared first: a watchdog request that came in between would leave its round waiting
    // out the time-out unseen.
    for (const auto& s : others_) s->ClearRequests();
    for (const auto& s : others_) SetSilent(*s);
    // The worker asks every server for its watchdog reply about every 2 s, and each silent
    // server's round sits on it.
    for (const auto& s : others_) EXPECT_TRUE(s->WaitForCommand(zor::command::kWatchdog, 1, testsupport::Scaled(5000ms)));
    const auto stop = Steady::now();
    linker_.reset();
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

// Archive requests, in a registry whose healthy server is listed first and whose other
// server keeps its archive only for its last few seconds, so that every archive frame of the
// healthy server's cameras from its beginning on is read from the healthy server.
class RegistryArchiveBesideSlowServers : public RegistrySlowServers {
protected:
    void StartServers(int others) {
        healthy_ = StartPlainServer(0, 2);
        ASSERT_TRUE(healthy_);
        ports_.push_back(healthy_->Port());
        for (int k = 0; k < others; ++k) {
            testserver::ServerOptions options;
            options.password = kServerPassword;
            options.firstCamera = 10 + 2 * k;
            options.cameraCount = 2;
            options.fixturesFolder = testsupport::FixturesFolder();
            options.archiveFrames = 3;
            others_.push_back(std::make_unique<testserver::TestVideoServer>(options));
            ASSERT_TRUE(others_.back()->Start());
            ports_.push_back(others_.back()->Port());
        }
    }
    void TearDown() override { zorclient::TServerDM::SetTimeout(std::chrono::seconds(10)); }

    // Every server loaded, with no worker: a server whose connect outlasts one ConnectAll's
    // polls on a loaded machine is taken up by the next.
    bool LoadAll(std::size_t cameras) {
        return testsupport::WaitUntil([&] {
            linker_->ConnectAll();
            std::vector<CameraInfo> infos;
            return linker_->GetCameraInfos(&infos) == r::kOk && infos.size() == cameras;
        });
    }

    static void IgnoreArchiveRequests(testserver::TestVideoServer& server, std::initializer_list<zor::ArchiveOp> ops) {
        server.GetScenario().Change([&](testserver::ScenarioState& s) {
            for (const zor::ArchiveOp op : ops) s.faults[*zor::ArchiveCommand(0, op)] = {testserver::Fault::Silence, -1};
        });
    }

    // One archive frame of camera 1, within `bound`.
    void ExpectHealthyArchiveFrame(std::chrono::milliseconds bound) {
        int got = 0;
        TZorFrame frame;
        const auto start = Steady::now();
        EXPECT_EQ(linker_->ReadArchiveFrame(0, &got, {1}, true, 0, &frame, 1), r::kOk);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count(), bound.count());
        EXPECT_EQ(got, 1);
        EXPECT_EQ(frame.camera, 1);
    }
};

// While a request to every server waits on one that ignores it, archive frames of the
// healthy server's camera come at their usual speed, far within the link's time-out.
TEST_F(RegistryArchiveBesideSlowServers, AServerIgnoringArchiveRequestsHoldsUpNoneOfTheHealthyOnesFrames) {
    // A read under a sanitizer on a loaded machine may take seconds; the wait on the silent
    // server is far longer, and ended by the disconnect.
    zorclient::TServerDM::SetTimeout(testsupport::Scaled(20000ms));
    StartServers(1);
    MakeLinker(false);
    ASSERT_TRUE(LoadAll(4));
    ASSERT_EQ(linker_->ArchiveOpenClose(0, true), r::kOk);
    double begin = 0;
    double end = 0;
    ASSERT_EQ(linker_->ArchiveGetInfo(0, &begin, &end), r::kOk);
    ASSERT_EQ(linker_->ArchiveFind(0, begin, true), r::kOk);
    const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(zorclient::TServerDM::Timeout() / 2);
    ExpectHealthyArchiveFrame(bound);

    IgnoreArchiveRequests(*others_[0], {zor::ArchiveOp::Info});
    others_[0]->ClearRequests();
    std::atomic<bool> answered{false};
    std::thread waiting([&] {
        double b = 0;
        double e = 0;
        linker_->ArchiveGetInfo(0, &b, &e);
        answered = true;
    });
    EXPECT_TRUE(others_[0]->WaitForCommand(*zor::ArchiveCommand(0, zor::ArchiveOp::Info), 1, testsupport::Scaled(5000ms)));
    for (int k = 0; k < 5; ++k) ExpectHealthyArchiveFrame(bound);
    EXPECT_FALSE(answered);

    const auto stop = Steady::now();
    linker_->DisconnectAll();
    waiting.join();
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

// Every server is asked at once: an opening beside three servers that ignore it waits out
// the link's time-out once, not once for each of them, and the healthy server's archive
// makes it a success.
TEST_F(RegistryArchiveBesideSlowServers, AnOpeningBesideSilentServersWaitsOutOneTimeOut) {
    StartServers(3);
    MakeLinker(false);
    ASSERT_TRUE(LoadAll(8));
    for (const auto& s : others_) IgnoreArchiveRequests(*s, {zor::ArchiveOp::Open, zor::ArchiveOp::Info});
    // Far above what the healthy server's exchanges take on a loaded machine.
    const auto timeout = testsupport::Scaled(1500ms);
    zorclient::TServerDM::SetTimeout(timeout);
    const auto start = Steady::now();
    EXPECT_EQ(linker_->ArchiveOpenClose(0, true), r::kOk);
    // One after another, the three silent servers would take three time-outs.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count(), timeout.count() * 5 / 2);
    linker_->DisconnectAll();
}

// Three silent servers, one that trickles each reply at a byte a second and one that answers
// its login and then trickles, beside a healthy one, from the start through a repair of each:
// the connections they make are busy with their login or their information load for the
// link's whole time-out, at the start and again after each repair, and every archive step of
// the healthy camera comes within 3 s all the while. The
// worker runs ten times as fast as in service, so that the repairs come 3 s after the
// failures are seen; the link keeps its 10 s time-out, far beyond the 3 s.
TEST_F(RegistryArchiveBesideSlowServers, ArchiveStepsNeverWaitForServersBusyWithTheirFirstExchanges) {
    StartServers(5);
    for (std::size_t k = 0; k < 3; ++k) SetSilent(*others_[k]);
    for (std::size_t k : {3u, 4u}) {
        others_[k]->GetScenario().Change([&](testserver::ScenarioState& s) {
            s.trickleBytesPerSecond = 1;
            s.trickleSparesLogin = k == 4;
        });
    }
    MakeLinker(true, 100ms);
    std::thread connecting([&] { linker_->ConnectAll(); });
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        std::vector<CameraInfo> infos;
        return linker_->GetCameraInfos(&infos) == r::kOk && infos.size() == 2;
    }));

    // Each step's longest time over the run.
    constexpr auto kBound = 3000ms;
    std::map<std::string, Steady::duration> longest;
    const auto timed = [&](const char* step, const std::function<int()>& call) {
        const auto start = Steady::now();
        EXPECT_EQ(call(), r::kOk) << step;
        longest[step] = std::max(longest[step], Steady::now() - start);
    };
    // The run lasts until every failing server's repair has made its new connection and the
    // link's time-out has passed since, so that the wait of that connection's first exchange
    // lies within it.
    std::vector<std::optional<Steady::time_point>> repaired(others_.size());
    const auto runEnds = [&] {
        const auto now = Steady::now();
        bool all = true;
        for (std::size_t k = 0; k < others_.size(); ++k) {
            if (!repaired[k] && others_[k]->AcceptedConnections() >= 2) repaired[k] = now;
            all = all && repaired[k] && now - *repaired[k] > zorclient::TServerDM::Timeout() + 1s;
        }
        return all;
    };
    // A round of steps every 250 ms sees each wait of 10 s many times over, at a modest cost.
    const auto deadline = Steady::now() + testsupport::Scaled(60000ms);
    for (auto round = Steady::now(); !runEnds() && Steady::now() < deadline && !HasFailure(); round += 250ms) {
        std::this_thread::sleep_until(round);
        double begin = 0;
        double end = 0;
        timed("open", [&] { return linker_->ArchiveOpenClose(0, true); });
        timed("information", [&] { return linker_->ArchiveGetInfo(0, &begin, &end); });
        timed("find", [&] { return linker_->ArchiveFind(0, begin, true); });
        for (int k = 0; k < 3; ++k) {
            timed("read", [&] {
                int got = 0;
                TZorFrame frame;
                const int result = linker_->ReadArchiveFrame(0, &got, {1}, true, 0, &frame, 1);
                return result == r::kOk && got == 1 && frame.camera == 1 ? r::kOk : r::kFailed;
            });
        }
        timed("close", [&] { return linker_->ArchiveOpenClose(0, false); });
    }
    for (std::size_t k = 0; k < others_.size(); ++k) EXPECT_TRUE(repaired[k]) << "server " << k << " repaired";
    for (const auto& [step, took] : longest) {
        std::printf("longest %s: %lld ms\n", step.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), kBound.count())
            << "ms of the longest " << step;
    }

    const auto stop = Steady::now();
    linker_->DisconnectAll();
    connecting.join();
    EXPECT_LT(Steady::now() - stop, kStopBound);
}

}  // namespace
