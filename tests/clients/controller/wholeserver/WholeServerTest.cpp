// The whole server in one process: the controller with the real registry and both protocol
// handlers, two test video servers behind it and clients on 127.0.0.1.
#include "clients/controller/QELController.h"
#include "clients/streaming/FFRunner.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/clients/controller/ControllerFixture.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/StreamSandbox.h"
#include "tools/testserver/TestVideoServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

using controllertest::ControllerWorld;
using controllertest::Eventually;

std::string Ask(testsupport::LoopbackClient& client, const std::string& target, const std::string& method = "GET",
                std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
    EXPECT_TRUE(client.Send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = client.Read(1, wait);
        if (byte.empty()) return reply;
        reply += byte;
    }
    const std::size_t at = reply.find("\r\nContent-Length: ");
    if (at != std::string::npos) reply += client.Read(std::strtoul(reply.c_str() + at + 18, nullptr, 10), wait);
    return reply;
}

std::string BodyOf(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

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
            options.fixturesFolder = VANTREL_FIXTURES;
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
        port = testsupport::FindFreePortRun(12);
        world.WritePort(std::to_string(port));
        std::ofstream(world.settingsPath + ".policy") << "<cross-domain-policy/>";

        ZORLinker::Options linkerOptions;
        linkerOptions.decoderFolder = VANTREL_PROGRAM_DIR "/";
        registry = std::make_shared<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), linkerOptions);
        controller::QELController::Options options = world.LoopbackOptions(registry);
        // The real runner, with the ffmpeg folder of the build (tests do not run from it).
        options.helper.runnerFactory = [](interfaces::InterfaceConnectedClientsPool* sender,
                                          interfaces::InterfaceZorHelper* helper,
                                          std::shared_ptr<zor_stuff::FrameStorage> live) {
            ffmpeg::FFRunnerOptions runnerOptions;
            runnerOptions.ffmpegFolder = VANTREL_PROGRAM_DIR "/ffmpeg";
            return std::make_unique<ffmpeg::FFRunner>(sender, helper, std::move(live), runnerOptions);
        };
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

    std::string Login(testsupport::LoopbackClient& client, const std::string& password) {
        const std::string body = BodyOf(Ask(client, "/api/v1/session?password=" + password));
        const std::size_t at = body.find("\"id\":\"");
        return at == std::string::npos ? std::string() : body.substr(at + 6, body.find('"', at + 6) - at - 6);
    }

    // A thumbnail of client camera n once one is there: width and height of the JPEG.
    std::pair<int, int> Thumbnail(testsupport::LoopbackClient& client, const std::string& session, int n) {
        std::pair<int, int> size{0, 0};
        Eventually([&] {
            const std::string reply =
                Ask(client, "/api/v1/session/" + session + "/cameras/" + std::to_string(n) + "/thumbnail/1");
            const std::string body = BodyOf(reply);
            if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || body.size() < 4) return false;
            tjhandle handle = tjInitDecompress();
            int subsampling = 0, colourspace = 0;
            const int status = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(body.data()),
                                                   body.size(), &size.first, &size.second, &subsampling, &colourspace);
            tjDestroy(handle);
            return status == 0;
        });
        return size;
    }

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

TEST_F(WholeServer, TheProjectsProtocolClientGetsLiveJpegs) {
    const int link = ZorClient_OpenServer("", "127.0.0.1", port + 2, 0, 0);
    zor::TSocketState state = zor::kSocketConnecting;
    ASSERT_TRUE(Eventually([&] { return ZorClient_State(&state, link), state != zor::kSocketConnecting; }));
    ASSERT_EQ(state, zor::kSocketConnected);
    zor::TServerData data;
    ASSERT_EQ(ZorClient_Data(&data, NormalizePassword("viewer").c_str(), link), 1);
    std::vector<unsigned char> pictures(kLiveDataBytesPerRecord);
    int count = 0;
    zor::TRealCamReqFromServer record = {};
    EXPECT_TRUE(Eventually([&] {
        record = {};
        record.camera = 0;  // client camera 1
        count = 1;
        return ZorClient_GetRealSerialAJPG(link, &count, &record, pictures.data()) == 1 && count == 1;
    }));
    EXPECT_GT(record.part3Length, 100);
    EXPECT_EQ(pictures[0], 0xFF);
    EXPECT_EQ(pictures[1], 0xD8);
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

}  // namespace
