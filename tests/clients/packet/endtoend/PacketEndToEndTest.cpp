// The packet-protocol handler behind a real client listener on 127.0.0.1, asked by the
// project's own protocol client as a video server would be: login, names, status, alarms,
// live pictures byte for byte, the archive slot given back when the listener stops, and
// several clients at once while the JPEG quality changes.
#include "tests/clients/packet/FakeServerManager.h"
#include "tests/clients/packet/TestFrames.h"

#include "clients/frames/ArchiveSessionProvider.h"
#include "clients/frames/FrameStorage.h"
#include "clients/packet/ProxyZorClient.h"
#include "common/TextHelpers.h"
#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "tests/support/ClientHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The login password in plain text; both the fake user's stored password and the one Connect sends
// go through NormalizePassword, so the login matches whatever that function produces.
const std::string kPassword = "Пароль";

// Each test gets a fresh harness holding one user, a camera renumbering, camera info for server
// camera 5, two camera names and two archive frames, plus empty live and archive stores and a slot
// provider, all shared with the ProxyZorClient that serves the listener.
class PacketEndToEnd : public ::testing::Test {
protected:
    // All fake data is put in place before harness_.Start, so the listener has it from the first
    // request it serves.
    void SetUp() override {
        testsupport::FakeUser user;
        user.password = NormalizePassword(kPassword);
        harness_.Helper().AddUser(user);
        // Server cameras 4, 5 and 6 are the client's cameras 1, 2 and 3.
        harness_.Helper().SetRenumbering({{4, 1}, {5, 2}, {6, 3}});
        // Server camera 5 is client camera 2, index 1 in the protocol's zero-based numbering; the
        // first test expects its byte3 of 9 at status entry 1 and its value 77 from
        // GetAlarmInfo(1).
        CameraInfo alarm;
        alarm.camera = 5;
        alarm.alarmByte = 1;
        alarm.alarmValue2 = 77;
        alarm.status.byte3 = 9;
        harness_.Helper().SetCameraInfos({alarm});
        // Camera 5 gets no name; the first test reads client index 2, server camera 6.
        registry_->names = {{4, "Первая"}, {6, "Третья"}};
        // Different seeds make the two archive JPEGs differ, so the archive test can tell that it
        // read the frame of camera 4, at 45000.25.
        registry_->archive = {JpegFrame(4, 45000.25, 64, 48, 3), JpegFrame(6, 45000.26, 64, 48, 4)};
        // The proxy works on the same registry, frame stores and slot provider as the fixture, so
        // tests put live frames and check slots and recorded calls through the objects the proxy
        // uses.
        proxy_ = std::make_unique<zor_stuff::ProxyZorClient>(&harness_, nullptr, &harness_.Helper(), registry_, live_,
                                                             archive_, slots_);
        harness_.Start(proxy_.get(), nullptr);
    }

    // Client connections are closed before the listener stops; in the archive test the harness is
    // already stopped, so Stop runs a second time here.
    void TearDown() override {
        ZorClient_CloseAll();
        harness_.Stop();
    }

    // A protocol-client connection to the handler, logged in; -1 when that fails.
    int Connect(zor::TServerData* info = nullptr) {
        // Opens a connection to the harness's port, then polls its state, yielding, until it
        // leaves kSocketConnecting or 5 seconds pass.
        const int server = ZorClient_OpenServer("", "127.0.0.1", harness_.Port(), 0, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        zor::TSocketState state = zor::kSocketConnecting;
        // The comma operator refreshes state before each test of the loop condition.
        while (ZorClient_State(&state, server), state == zor::kSocketConnecting && Clock::now() < deadline)
            std::this_thread::yield();
        // A socket still connecting at the deadline, or in any other state but connected, counts
        // as a failure.
        if (state != zor::kSocketConnected) return -1;
        zor::TServerData data;
        const std::string code = NormalizePassword(kPassword);
        // A result other than 1 from the login is a failure; without info the server data go into
        // a local and are dropped.
        if (ZorClient_Data(info ? info : &data, code.c_str(), server) != 1) return -1;
        return server;
    }

    // Stores a 64x48 JPEG of a server camera in the live store, keyed by IsFrameOfCamera with that
    // camera number.
    void PutLive(int camera, double time, int seed) {
        TZorFrame frame = JpegFrame(camera, time, 64, 48, seed);
        live_->Put(frame, {IsFrameOfCamera, camera});
    }

    // Reads back the live store's bytes for a server camera, to compare them with what the client
    // received; time starts at -1, below every frame time these tests store, so the stored frame
    // counts as newer.
    std::vector<std::uint8_t> LiveJpeg(int camera) {
        int width = 0, height = 0, frameCamera = 0, format = 0, colour = 0;
        double time = -1;
        std::vector<std::uint8_t> bytes;
        live_->GetFrameIfNewer(camera, time, bytes, width, height, frameCamera, format, colour);
        return bytes;
    }

    testsupport::ClientHarness harness_;
    // Holds names and archive frames and records the calls made on it; the archive test reads
    // those calls back.
    std::shared_ptr<FakeServerManager> registry_ = std::make_shared<FakeServerManager>();
    std::shared_ptr<zor_stuff::FrameStorage> live_ = std::make_shared<zor_stuff::FrameStorage>();
    std::shared_ptr<zor_stuff::FrameStorage> archive_ = std::make_shared<zor_stuff::FrameStorage>();
    // Gives out archive slots; the archive test checks that slot 0 can be acquired again after the
    // listener stops.
    std::shared_ptr<zor_stuff::ArchiveSessionProvider> slots_ = std::make_shared<zor_stuff::ArchiveSessionProvider>();
    std::unique_ptr<zor_stuff::ProxyZorClient> proxy_;
};

// Client cameras 1 to 3 reach the protocol client as indexes 0 to 2.
TEST_F(PacketEndToEnd, TheProtocolClientSeesOneVideoServer) {
    zor::TServerData info;
    const int server = Connect(&info);
    ASSERT_GT(server, 0);
    EXPECT_EQ(info.firstCamera, 0);
    EXPECT_EQ(info.lastCamera, 2);
    EXPECT_EQ(info.cameraCount, 3);
    EXPECT_EQ(info.rights, (std::array<std::uint8_t, 4>{0, 1, 0, 1}));

    // Index 2 is server camera 6, which has a name in the registry.
    char name[64] = {};
    int length = sizeof name;
    ASSERT_EQ(ZorClient_ReadCamName(server, 2, name, &length), 1);
    EXPECT_STREQ(name, "Третья");

    // Entry 1 is server camera 5, the one given byte3 9; entry 0 has no camera info and reads 0.
    zor::TCamStatusData status;
    ASSERT_EQ(ZorClient_GetCamsStatus(server, &status), 1);
    EXPECT_EQ(status.entries[1].byte3, 9);
    EXPECT_EQ(status.entries[0].byte3, 0);

    // ZorClient_WD is called before the alarm query; GetAlarmInfo(1) then reads server camera 5,
    // which has alarm byte 1 and value 77.
    int value = 0;
    ZorClient_WD(&value);
    zor::TCamAlarmData alarm;
    ASSERT_EQ(ZorClient_GetAlarmInfo(1, &alarm), 1);
    EXPECT_EQ(alarm.alarmState, 1);
    EXPECT_EQ(alarm.valueE, 77);
}

// Only server cameras 4 and 6 get live frames, so client index 1 has nothing to send.
TEST_F(PacketEndToEnd, LivePicturesByteForByteThenNothingUnchanged) {
    PutLive(4, 45000.5, 1);
    PutLive(6, 45000.6, 2);
    const int server = Connect();
    ASSERT_GT(server, 0);
    zor::TRealCamReqFromServer records[3] = {};
    records[0].camera = 0;
    records[1].camera = 1;  // no frame yet
    records[2].camera = 2;
    std::vector<unsigned char> data(3 * kLiveDataBytesPerRecord);
    int count = 3;
    // Cameras with no frame are left out and the records are packed: count drops from 3 to 2 and
    // records[1] then describes camera 2.
    ASSERT_EQ(ZorClient_GetRealSerialAJPG(server, &count, records, data.data()), 1);
    ASSERT_EQ(count, 2);
    const std::vector<std::uint8_t> first = LiveJpeg(4), third = LiveJpeg(6);
    EXPECT_EQ(records[0].camera, 0);
    EXPECT_EQ(records[1].camera, 2);
    ASSERT_EQ(records[0].part3Length, static_cast<int>(first.size()));
    ASSERT_EQ(records[1].part3Length, static_cast<int>(third.size()));
    // The JPEGs lie end to end in data, each part3Length bytes long: the first from offset 0, the
    // second right after it.
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + records[0].part3Length), first);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + records[0].part3Length,
                                        data.begin() + records[0].part3Length + records[1].part3Length),
              third);
    EXPECT_EQ(records[0].time, 45000.5);

    // Asking again with the time of the frame the client already holds gives no newer picture, and
    // the call returns -1.
    zor::TRealCamReqFromServer again[1] = {};
    again[0].camera = 0;
    again[0].time = 45000.5;
    count = 1;
    EXPECT_EQ(ZorClient_GetRealSerialAJPG(server, &count, again, data.data()), -1);  // no record comes back
}

TEST_F(PacketEndToEnd, StoppingTheListenerGivesTheArchiveSlotBack) {
    ASSERT_GT(Connect(), 0);
    // Opens archive slot 0 over the protocol; FindData then positions at 45000.0, before both
    // archive frames.
    ASSERT_EQ(ZorClient_Arch_Open(0), 1);
    double begin = 0, end = 0;
    ASSERT_EQ(ZorClient_Arch_GetInfo(0, &begin, &end), 1);
    ASSERT_GE(ZorClient_Arch_FindData(0, 45000.0, true), 0);
    // Flags are indexed by client camera: 0 and 2 select server cameras 4 and 6.
    bool flags[2048] = {};
    flags[0] = flags[2] = true;
    int camera = -1, extra = 0;
    double time = 45000.0;
    std::vector<unsigned char> a(1 << 20), b(1 << 16);
    int lengthA = static_cast<int>(a.size()), lengthB = static_cast<int>(b.size());
    ASSERT_EQ(ZorClient_Arch_ReadNextAJPG(0, 0, &camera, flags, &extra, &time, b.data(), &lengthB, a.data(), &lengthA),
              1);
    EXPECT_EQ(camera, 0);
    // The JPEG in a must be the stored bytes of the archive frame of camera 4.
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + lengthA), registry_->archive[0].data);

    // Stopping the listener must close the archive session: the registry's last ArchiveOpenClose
    // call carries the arguments 0,0, slot 0 can be acquired again, and the archive store gives no
    // snapshot for slot 0.
    harness_.Stop();
    EXPECT_EQ(registry_->Calls("ArchiveOpenClose").back(), "ArchiveOpenClose(0,0)");
    EXPECT_EQ(slots_->Acquire(), 0);
    std::vector<std::uint8_t> out, w1, w2, w3, w4;
    int width = 0, height = 0;
    double last = 0;
    EXPECT_FALSE(archive_->GetJpegSnapshot({IsFrameOfArchiveSlot, 0}, width, height, out, 0, last, camera, w1, w2,
                                           w3, w4, nullptr, nullptr, 1, 75));
}

// Three logged-in connections are served at once while every thread changes the shared JPEG
// quality and the live frames.
TEST_F(PacketEndToEnd, SeveralClientsWhileTheQualityChanges) {
    PutLive(4, 45000.5, 1);
    PutLive(5, 45000.5, 2);
    constexpr int kClients = 3;
    constexpr int kRounds = 8;
    std::vector<int> servers;
    for (int k = 0; k < kClients; ++k) {
        servers.push_back(Connect());
        ASSERT_GT(servers.back(), 0);
    }
    // Each client thread also plays the settings dialog and the frame-poll thread between its
    // requests, so quality and frames change while the other connections are served.
    std::atomic<int> pictures{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&, k] {
            std::vector<unsigned char> data(2 * kLiveDataBytesPerRecord);
            for (int round = 0; round < kRounds; ++round) {
                // The quality is 10 + 30k + round, so client 0 sets 10 to 17, client 1 40 to 47
                // and client 2 70 to 77, all on one static setting.
                zor_stuff::ProxyZorClient::SetJpegQuality(10 + 30 * k + round);
                // Alternates server cameras 4 and 5 and adds (k*8 + round)/86400 to the time, a
                // different step for each client and round, e.g. 11/86400 for client 1 in round 3.
                PutLive(4 + round % 2, 45000.5 + (k * kRounds + round) / 86400.0, round);
                zor::TRealCamReqFromServer records[2] = {};
                records[0].camera = 0;
                records[1].camera = 1;
                for (auto& r : records) r.width = r.height = 32;  // re-encoded at the current quality
                int count = 2;
                // Only successful calls add their records; with both cameras always holding a
                // frame, the total is 3 * 8 * 2 = 48.
                if (ZorClient_GetRealSerialAJPG(servers[k], &count, records, data.data()) == 1) pictures += count;
                char name[64];
                int length = sizeof name;
                // A name request between picture requests mixes other traffic into each
                // connection.
                ZorClient_ReadCamName(servers[k], 0, name, &length);
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(pictures.load(), kClients * kRounds * 2);
}

}  // namespace
