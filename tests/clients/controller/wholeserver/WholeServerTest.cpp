// The whole server in one process: the controller with the real registry and both protocol
// handlers, two test video servers behind it and clients on 127.0.0.1.
#include "clients/controller/QELController.h"
#include "common/EventLog.h"
#include "clients/frames/ArchiveSessionProvider.h"
#include "clients/streaming/FFRunner.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/clients/controller/ControllerFixture.h"
#include "tests/clients/controller/wholeserver/WholeServerClients.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/StreamSandbox.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/TestVideoServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using controllertest::ControllerWorld;
using controllertest::Eventually;
using testsupport::BodyOf;
using wholeserver::Ask;
using wholeserver::Login;

// True when a connection from `source` to the port is closed by the server without a byte;
// an allowed one stays open, silent, until the wait ends.
bool RefusedFrom(const char* source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool refused = false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        char byte = 0;
        const ssize_t got = recv(fd, &byte, 1, 0);
        refused = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    close(fd);
    return refused;
}

class WholeServer : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEventLogForTests();
        for (const auto& [first, count] : {std::pair<int, int>{0, 4}, {16, 16}}) {
            testserver::ServerOptions options;
            options.password = "server";
            options.firstCamera = first;
            options.cameraCount = count;
            options.fixturesFolder = testsupport::FixturesFolder();
            options.frameSeconds = 0.05;
            auto server = std::make_unique<testserver::TestVideoServer>(options);
            ASSERT_TRUE(server->Start());
            server->GetScenario().Change([](testserver::ScenarioState& s) {
                for (auto& profile : s.profiles) {
                    profile.kind = testserver::PictureKind::Jpeg;
                    profile.width = 320;
                    profile.height = 240;
                }
            });
            servers.push_back(std::move(server));
        }
        SettingsStorage storage = world.Storage();
        storage.WriteServers({{"127.0.0.1", "server", 524288, servers[0]->Port()},
                              {"127.0.0.1", "server", 524288, servers[1]->Port()}});
        UserSettings users;
        users.users.push_back({"viewer", 0, {1, 2, 5}, 1, 0, 1, 0});
        storage.WriteUsers(users);
        // Client numbers 1.. for registry cameras 1, 2 of the first server and 17..19 of the second.
        storage.WriteCameraMappings({1, {1, 2, 17, 18, 19}});
        storage.WriteUserActions({{"127.0.0.2", 1, NowAsOleDate(), 99999}});
        port = testsupport::FindFreePortRunBelowEphemeral(12);
        world.WritePort(std::to_string(port));
        std::ofstream(world.settingsPath + ".policy") << "<cross-domain-policy/>";

        ZORLinker::Options linkerOptions;
        linkerOptions.decoderFolder = testsupport::ProgramFolder() + "/";
        registry = std::make_shared<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), linkerOptions);
        controller::QELController::Options options = world.LoopbackOptions(registry);
        // The real runner, with the ffmpeg folder of the build (tests do not run from it).
        options.helper.runnerFactory = [](interfaces::InterfaceConnectedClientsPool* sender,
                                          interfaces::InterfaceZorHelper* helper,
                                          std::shared_ptr<zor_stuff::FrameStorage> live) {
            ffmpeg::FFRunnerOptions runnerOptions;
            runnerOptions.ffmpegFolder = testsupport::ProgramFolder() + "/ffmpeg";
            return std::make_unique<ffmpeg::FFRunner>(sender, helper, std::move(live), runnerOptions);
        };
        Tune(options);
        server = std::make_unique<controller::QELController>(&world.view, std::move(options));
        server->ApplyAppSettings();
        server->ApplyZorSettings();
        server->ApplyCameraSettings();
        ASSERT_TRUE(Eventually(
            [&] {
                const auto states = server->GetHelper().GetServerStateList();
                return states.size() == 2 && states[0].state == 3 && states[1].state == 3 &&
                       states[1].cameraCount == 16;
            },
            std::chrono::seconds(10)));
    }
    void TearDown() override {
        ZorClient_CloseAll();
        server.reset();
        registry.reset();
        for (auto& s : servers) s->Stop();
    }

    // A thumbnail of client camera n once one is there: width and height of the JPEG.
    std::pair<int, int> Thumbnail(testsupport::LoopbackClient& client, const std::string& session, int n) {
        std::pair<int, int> size{0, 0};
        Eventually([&] {
            size = wholeserver::ThumbnailSize(Ask(client, wholeserver::ThumbnailRequest(session, n)));
            return size.first > 0;
        });
        return size;
    }
    // What a test changes in the controller's seams before it is built.
    virtual void Tune(controller::QELController::Options&) {}

    testsupport::TempFolder folder;
    ControllerWorld world{folder.Path()};
    testsupport::StreamSandbox streams{folder.Path()};
    std::vector<std::unique_ptr<testserver::TestVideoServer>> servers;
    std::shared_ptr<ZORLinker> registry;
    std::unique_ptr<controller::QELController> server;
    int port = 0;
};

TEST_F(WholeServer, WebClientsSeeBothServersThroughTheRenumbering) {
    testsupport::LoopbackClient client(port);
    EXPECT_TRUE(Login(client, "wrong").empty());
    const std::string session = Login(client, "viewer");
    ASSERT_FALSE(session.empty());
    const std::string cameras = BodyOf(Ask(client, "/api/v1/session/" + session + "/cameras"));
    EXPECT_NE(cameras.find("\"cameras\":[1,2,3,4,5]"), std::string::npos) << cameras;
    for (const int n : {1, 5}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Thumbnail(client, session, n), (std::pair<int, int>{128, 96}));
    }
    // Client camera 3 is renumbered but not the user's.
    const std::string refused = Ask(client, "/api/v1/session/" + session + "/cameras/3/thumbnail/1");
    EXPECT_NE(refused.compare(0, 12, "HTTP/1.1 200"), 0);
}

// One picture that no decoder reads, from the first server, costs that frame alone: the cameras
// of both servers keep getting new pictures.
TEST_F(WholeServer, AnUnreadablePictureFromOneServerLeavesEveryCameraItsNewPictures) {
    using namespace std::chrono_literals;
    testsupport::LoopbackClient client(port);
    const std::string session = Login(client, "viewer");
    ASSERT_FALSE(session.empty());
    const auto picture = [&](int n) { return BodyOf(Ask(client, wholeserver::ThumbnailRequest(session, n))); };
    // Client camera 1 is the first server's camera index 0, client camera 5 the second server's.
    for (const int n : {1, 5})
        ASSERT_GT(Thumbnail(client, session, n).first, 0) << n;
    const auto unsent = [&] {
        return servers[0]->GetScenario().Change([](testserver::ScenarioState& s) { return s.unreadablePictures[0]; });
    };
    servers[0]->GetScenario().Change([](testserver::ScenarioState& s) { s.unreadablePictures[0] = 1; });
    ASSERT_TRUE(Eventually(
        [&] {
            picture(1);  // keeps the camera asked for
            return unsent() == 0;
        },
        10s));
    // Twice over: the first round may still see pictures fetched before the bad one was read.
    for (const int n : {5, 1, 5, 1}) {
        SCOPED_TRACE(n);
        const std::string before = picture(n);
        EXPECT_TRUE(Eventually(
            [&] {
                const std::string now = picture(n);
                return !now.empty() && now != before;
            },
            10s));
    }
}

TEST_F(WholeServer, TheProjectsProtocolClientGetsLiveJpegs) {
    const int link = wholeserver::OpenPacketLink(port + 2, "viewer");
    ASSERT_GE(link, 0);
    EXPECT_TRUE(Eventually([&] { return wholeserver::LivePictureAfter(link, 0, 0) > 0; }));  // client camera 1
}

// The lowest archive slot free now; the probe gives it back at once.
int FreeArchiveSlot(zor_stuff::ArchiveSessionProvider& slots) {
    const int slot = slots.Acquire();
    slots.Release(slot);
    return slot;
}

constexpr std::uint16_t kArchiveOpen = 0x0110;
constexpr std::uint16_t kArchiveInfo = 0x0111;

// Opens an archive on the connection: true when it got a slot of its own, for only then does
// the archive's time range come back.
bool OpenArchive(wholeserver::PacketClient& client) {
    const auto opened = client.Exchange(wholeserver::PacketClient::Command(kArchiveOpen));
    const auto info = client.Exchange(wholeserver::PacketClient::Command(kArchiveInfo));
    return opened && opened->at24 == 1 && info && info->at56 > 0 && info->at56 < info->at64;
}

TEST_F(WholeServer, FourPacketClientsOpenArchivesAfterAPortChangeDroppedASlotHolder) {
    const std::shared_ptr<zor_stuff::ArchiveSessionProvider> slots = server->GetHelper().GetArchiveSlots();
    auto holder = std::make_unique<wholeserver::PacketClient>(port + 2);
    ASSERT_TRUE(holder->Login("viewer"));
    ASSERT_TRUE(OpenArchive(*holder));
    ASSERT_EQ(FreeArchiveSlot(*slots), 1);

    world.WritePort(std::to_string(port + 7));
    server->ApplyAppSettings();
    // The dropped connection's slot comes back with its disconnection after the old pool stops.
    EXPECT_TRUE(Eventually([&] { return FreeArchiveSlot(*slots) == 0; }));
    holder.reset();
    std::vector<std::unique_ptr<wholeserver::PacketClient>> clients;
    for (int k = 0; k < zor_stuff::ArchiveSessionProvider::kSlotCount; ++k) {
        SCOPED_TRACE(k);
        clients.push_back(std::make_unique<wholeserver::PacketClient>(port + 7 + k));
        ASSERT_TRUE(clients.back()->Login("viewer"));
        EXPECT_TRUE(OpenArchive(*clients.back()));
    }
    EXPECT_EQ(FreeArchiveSlot(*slots), -1);
    // A fifth is told its archive is open, but it has no slot to read it through.
    wholeserver::PacketClient fifth(port + 7);
    ASSERT_TRUE(fifth.Login("viewer"));
    EXPECT_FALSE(OpenArchive(fifth));
}

TEST_F(WholeServer, AnHlsStreamStartsAndStops) {
    testsupport::LoopbackClient client(port);
    const std::string session = Login(client, "viewer");
    ASSERT_FALSE(session.empty());
    const std::string live = "/api/v1/session/" + session + "/cameras/5/live/";
    // The server gives up on a playlist after its 30 waits (15 s) and a player asks again; the
    // first segment needs two seconds of pictures, so one wait is enough unless the machine
    // is very slow.
    std::string playlist;
    for (int attempt = 0; attempt < 2 && playlist.find("#EXTM3U") == std::string::npos; ++attempt)
        playlist = BodyOf(Ask(client, live + "m3u8mpeg4", "GET", std::chrono::milliseconds(20000)));
    EXPECT_NE(playlist.find("#EXTM3U"), std::string::npos) << playlist;
    const std::string stop = Ask(client, live + "stop", "POST");
    EXPECT_EQ(stop.rfind("HTTP/1.1 200", 0), 0u) << stop;
}

TEST_F(WholeServer, ABlockedAddressIsRefusedAndThePolicyServiceAnswers) {
    EXPECT_TRUE(RefusedFrom("127.0.0.2", port));
    EXPECT_FALSE(RefusedFrom("127.0.0.1", port));
    const int policyPort = server->GetPolicyServer().BoundPort();
    ASSERT_GT(policyPort, 0);
    testsupport::LoopbackClient policy(policyPort);
    ASSERT_TRUE(policy.Send(std::string("<policy-file-request/>") + '\0'));
    EXPECT_NE(policy.ReadUntilClosed().find("<cross-domain-policy/>"), std::string::npos);
}

TEST_F(WholeServer, PortChangesMoveAllFivePortsAndDestructionJoinsWithClientsOn) {
    testsupport::LoopbackClient web(port + 1);
    const std::string session = Login(web, "viewer");
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(Thumbnail(web, session, 1), (std::pair<int, int>{128, 96}));
    for (const int next : {port + 7, port + 5}) {  // apart, then overlapping
        SCOPED_TRACE(next);
        world.WritePort(std::to_string(next));
        server->ApplyAppSettings();
        for (int k = 0; k < 5; ++k) {
            testsupport::LoopbackClient client(next + k);
            EXPECT_FALSE(Login(client, "viewer").empty());
        }
    }
    testsupport::LoopbackClient held(port + 5);
    ASSERT_FALSE(Login(held, "viewer").empty());
    server.reset();
    EXPECT_TRUE(held.ReadUntilClosed().empty());
}

// Small write queues, so that a client that never reads reaches the bound quickly.
class WholeServerSmallQueues : public WholeServer {
protected:
    void Tune(controller::QELController::Options& options) override {
        options.listener.queueFreePass = 1024;
        options.listener.queueLimit = 64 * 1024;
    }
};

TEST_F(WholeServerSmallQueues, AWebClientThatNeverReadsIsCutOffWhileAnotherKeepsItsPictures) {
    testsupport::LoopbackClient reader(port);
    const std::string readerSession = Login(reader, "viewer");
    ASSERT_FALSE(readerSession.empty());
    ASSERT_EQ(Thumbnail(reader, readerSession, 1), (std::pair<int, int>{128, 96}));
    testsupport::LoopbackClient stuck(port + 1, 4096);
    const std::string stuckSession = Login(stuck, "viewer");
    ASSERT_FALSE(stuckSession.empty());
    ASSERT_EQ(server->GetClientPool()->GetClients().size(), 2u);

    // Thumbnail requests, never read: their replies pile up until the listener gives up.
    const std::string request = "GET " + wholeserver::ThumbnailRequest(stuckSession, 1) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    std::string burst;
    for (int k = 0; k < 64; ++k) burst += request;
    int thumbnails = 0;
    EXPECT_TRUE(Eventually(
        [&] {
            if (stuck.Send(burst)) thumbnails += 64;
            EXPECT_EQ(wholeserver::ThumbnailSize(Ask(reader, wholeserver::ThumbnailRequest(readerSession, 1))),
                      (std::pair<int, int>{128, 96}));
            return server->GetClientPool()->GetClients().size() == 1;
        },
        std::chrono::seconds(20)))
        << thumbnails << " thumbnails asked for";
    EXPECT_EQ(Thumbnail(reader, readerSession, 1), (std::pair<int, int>{128, 96}));
    stuck.ReadUntilClosed(std::chrono::seconds(5));
    EXPECT_TRUE(stuck.Closed());
}

// A program folder whose ffmpeg has lost its execute bit: a stream that needs it ends at once,
// says why in the log, and its viewers are answered instead of waiting on it.
class WholeServerWithoutFfmpeg : public WholeServer {
protected:
    WholeServerWithoutFfmpeg() {
        std::filesystem::create_directories(programs);
        std::filesystem::create_symlink(testsupport::ProgramFolder() + "/ffmpeg/ffserver", programs + "/ffserver");
        std::filesystem::copy_file(testsupport::ProgramFolder() + "/ffmpeg/ffmpeg", programs + "/ffmpeg");
        std::filesystem::permissions(programs + "/ffmpeg",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    void Tune(controller::QELController::Options& options) override {
        options.helper.runnerFactory = [folder = programs](interfaces::InterfaceConnectedClientsPool* sender,
                                                           interfaces::InterfaceZorHelper* helper,
                                                           std::shared_ptr<zor_stuff::FrameStorage> live) {
            ffmpeg::FFRunnerOptions runnerOptions;
            runnerOptions.ffmpegFolder = folder;
            return std::make_unique<ffmpeg::FFRunner>(sender, helper, std::move(live), runnerOptions);
        };
    }
    // Whether a level-1 line says that the stream of `word` ended for want of the ffmpeg; the
    // log keeps its last ten lines, so it is looked at after each request.
    bool LoggedStartFailure(const std::string& word) {
        bool found = false;
        LogEntry entry;
        while (NextLogEntry(&entry)) {
            SetLastShownLogSequence(entry.sequence);
            found = found || (entry.level == 1 && entry.text.find(" " + word + " ") != std::string::npos &&
                              entry.text.find("не удалось запустить " + programs + "/ffmpeg") != std::string::npos);
        }
        return found;
    }

    std::string programs = folder.File("programs");
};

TEST_F(WholeServerWithoutFfmpeg, AnHlsRequestGets500AndAWebmViewerIsDoneWithinTwoSeconds) {
    using namespace std::chrono_literals;
    testsupport::LoopbackClient client(port);
    const std::string session = Login(client, "viewer");
    ASSERT_FALSE(session.empty());
    const std::string live = "/api/v1/session/" + session + "/cameras/5/live/";
    const std::string playlist = Ask(client, live + "m3u8mpeg4", "GET", 5000ms);
    EXPECT_EQ(playlist.rfind("HTTP/1.1 500", 0), 0u) << playlist.substr(0, 200);
    EXPECT_TRUE(LoggedStartFailure("m3u8mpeg4"));

    testsupport::LoopbackClient viewer(port);
    ASSERT_TRUE(viewer.Send("GET " + live + "webm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string reply = viewer.ReadUntilClosed(2000ms);
    EXPECT_TRUE(viewer.Closed() || reply.rfind("HTTP/1.1 500", 0) == 0) << reply.substr(0, 200);
    EXPECT_TRUE(LoggedStartFailure("webm"));
}

}  // namespace
