// The test video server over real connections on 127.0.0.1, driven by a raw client.
#include "RawClient.h"
#include "common/TextHelpers.h"
#include "tools/testserver/TestVideoServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace {

using testsupport::MakeRequest;
using testsupport::RawClient;
using namespace std::chrono_literals;
namespace cmd = zor::command;

constexpr double kStart = 46000.5;
constexpr double kSecond = 1.0 / 86400.0;

struct Answer {
    zor::PacketHeader header;
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> body;
};

class TestServerFixture : public ::testing::Test {
protected:
    void SetUp() override { server_ = StartServer(16, 8); }

    std::unique_ptr<testserver::TestVideoServer> StartServer(int first, int count) {
        testserver::ServerOptions options;
        options.password = "Secret";
        options.firstCamera = first;
        options.cameraCount = count;
        options.fixturesFolder = VANTREL_FIXTURES;
        options.clock = [this] { return now_.load(); };
        options.frameSeconds = 1.0;
        options.archiveFrames = 20;
        options.partialRequestTimeout = std::chrono::milliseconds(300);
        auto server = std::make_unique<testserver::TestVideoServer>(options);
        EXPECT_TRUE(server->Start());
        return server;
    }

    void SetProfile(int position, testserver::CameraProfile profile) {
        server_->GetScenario().Change([&](testserver::ScenarioState& s) { s.profiles.at(position) = profile; });
    }

    static zor::PacketHeader Header(std::uint16_t command, std::uint16_t word = 715) {
        zor::PacketHeader h;
        h.command = command;
        h.protocolWord = word;
        return h;
    }

    static zor::PacketHeader LoginHeader(const std::string& password = "Secret") {
        zor::PacketHeader h = Header(cmd::kLogin, 0);
        const std::string code = NormalizePassword(password);
        std::memcpy(h.accessCode.data(), code.data(), 8);
        return h;
    }

    static bool Login(RawClient& client, const std::string& password = "Secret") {
        if (!client.Send(MakeRequest(LoginHeader(password)))) return false;
        const auto reply = client.ReceiveHeader();
        if (!reply || !client.Receive(static_cast<std::size_t>(std::max(reply->at24, 0)))) return false;
        return reply->at28 == 1;
    }

    // Connects and logs in.
    std::unique_ptr<RawClient> Client() {
        auto client = std::make_unique<RawClient>();
        EXPECT_TRUE(client->Connect(server_->Port()));
        EXPECT_TRUE(Login(*client));
        return client;
    }

    // Sends a request and reads a reply whose parts follow the header as `partLengths` says.
    static std::optional<Answer> Exchange(RawClient& client, const zor::PacketHeader& request,
                                          const std::vector<std::uint8_t>& payload,
                                          std::size_t (*bodyLength)(const zor::PacketHeader&)) {
        if (!client.Send(MakeRequest(request, payload))) return std::nullopt;
        Answer answer;
        const auto header = client.ReceiveHeader();
        if (!header) return std::nullopt;
        answer.header = *header;
        const auto body = client.Receive(bodyLength(*header));
        if (!body) return std::nullopt;
        answer.body = *body;
        return answer;
    }

    static std::size_t First24(const zor::PacketHeader& h) { return static_cast<std::size_t>(std::max(h.at24, 0)); }
    static std::size_t NoParts(const zor::PacketHeader&) { return 0; }

    static std::vector<zor::TRealCamReqFromServerEX> RecordsOf(const Answer& a) {
        const std::size_t size = zor::LiveRecordSize(a.header.protocolWord);
        std::vector<zor::TRealCamReqFromServerEX> out;
        for (std::size_t at = 0; at + size <= a.records.size(); at += size) {
            zor::TRealCamReqFromServerEX r;
            zor::DecodeLiveRecord(a.records.data() + at, size, r, size);
            out.push_back(r);
        }
        return out;
    }

    // A live-picture exchange: the record block, then each record's parts.
    static std::optional<Answer> Live(RawClient& client, const std::vector<zor::TRealCamReqFromServerEX>& records,
                                      std::uint16_t word) {
        zor::PacketHeader h = Header(cmd::kLivePictures, word);
        std::vector<std::uint8_t> payload;
        for (const auto& r : records) zor::AppendLiveRecord(payload, r, zor::LiveRecordSize(word));
        h.at12 = static_cast<std::int32_t>(records.size());
        h.at24 = static_cast<std::int32_t>(payload.size());
        auto answer = Exchange(client, h, payload, First24);
        if (!answer) return std::nullopt;
        answer->records = std::move(answer->body);
        const bool extendedReply = zor::LiveRecordSize(answer->header.protocolWord) == zor::kCamReqExSize;
        std::uint64_t parts = 0;
        for (const auto& r : RecordsOf(*answer)) parts += zor::LivePartsSize(zor::LivePartOrder(r, extendedReply));
        const auto body = client.Receive(parts);
        if (!body) return std::nullopt;
        answer->body = *body;
        return answer;
    }

    static zor::TRealCamReqFromServerEX Want(std::int32_t camera, std::int32_t width = 3840, std::int32_t height = 2400) {
        zor::TRealCamReqFromServerEX r;
        r.camera = camera;
        r.width = width;
        r.height = height;
        r.extendedMarker = 1;
        return r;
    }

    std::atomic<double> now_{kStart};
    std::unique_ptr<testserver::TestVideoServer> server_;
};

bool IsJpeg(const std::uint8_t* p, std::size_t n) { return n >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF; }

TEST_F(TestServerFixture, LoginAnswersServerDataOrRefusesAWrongCode) {
    RawClient client;
    ASSERT_TRUE(client.Connect(server_->Port()));
    EXPECT_FALSE(Login(client, "secreT1"));
    // Before a successful login every other request gets the bare header.
    auto status = Exchange(client, Header(cmd::kCameraStatus), {}, First24);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->header.at24, 0);

    const zor::PacketHeader h = LoginHeader("SECRET");  // the access code ignores letter case
    const auto login = Exchange(client, h, {}, First24);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->header.magic, zor::kPacketMagic);
    EXPECT_EQ(login->header.command, cmd::kLogin);
    EXPECT_EQ(login->header.at28, 1);
    EXPECT_EQ(login->header.at32, 0);
    zor::TServerData data;
    ASSERT_TRUE(zor::DecodeRecord(login->body.data(), login->body.size(), data));
    EXPECT_EQ(data.firstCamera, 16);
    EXPECT_EQ(data.lastCamera, 23);
    EXPECT_EQ(data.cameraCount, 8);
    EXPECT_EQ(data.cameraFlags[7], 1);
    EXPECT_EQ(data.cameraFlags[8], 0);
    EXPECT_EQ(data.rights[1], 1);
}

TEST_F(TestServerFixture, OverLongPartsAsTheScenarioSets) {
    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.loginPart1Length = 200;
        s.loginPart2Length = 1000;
        s.watchdogFirstIndex = 2040;
        s.watchdogCount = 16;
        s.statusPart1Length = 1600;
        s.statusPart2 = {1, 2, 3};
        s.alarms[0].alarmState = 1;
    });
    RawClient client;
    ASSERT_TRUE(client.Connect(server_->Port()));
    const zor::PacketHeader h = LoginHeader();
    const auto login = Exchange(client, h, {}, [](const zor::PacketHeader& r) {
        return static_cast<std::size_t>(r.at24) + static_cast<std::size_t>(r.at32);
    });
    ASSERT_TRUE(login);
    EXPECT_EQ(login->header.at24, 200);
    EXPECT_EQ(login->header.at32, 1000);

    const auto alarms = Exchange(client, Header(cmd::kWatchdog), {},
                                 [](const zor::PacketHeader& r) { return static_cast<std::size_t>(r.at52) * 40; });
    ASSERT_TRUE(alarms);
    EXPECT_EQ(alarms->header.at12, 2040);
    EXPECT_EQ(alarms->header.at52, 16);
    EXPECT_EQ(alarms->body[0], 1);

    const auto status = Exchange(client, Header(cmd::kCameraStatus), {}, [](const zor::PacketHeader& r) {
        return static_cast<std::size_t>(r.at24) + static_cast<std::size_t>(r.at36);
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->header.at12, 16);
    EXPECT_EQ(status->header.at24, 1600);
    EXPECT_EQ(status->header.at36, 3);
    EXPECT_EQ(status->body.back(), 3);

    // The client reads no second part of 10,000,000 bytes or more: none is sent either.
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.loginPart2Length = 10'000'000; });
    const auto again = Exchange(client, h, {}, First24);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->header.at32, 10'000'000);
    const auto next = Exchange(client, Header(cmd::kProtocolItemCount), {}, NoParts);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->header.command, cmd::kProtocolItemCount);
}

TEST_F(TestServerFixture, LivePicturesInBothRecordForms) {
    auto client = Client();
    // Position 0 is a colour 640x480 camera, position 1 a grey 352x288 one.
    for (const std::uint16_t word : {std::uint16_t{0}, std::uint16_t{715}}) {
        SCOPED_TRACE(word);
        const auto answer = Live(*client, {Want(16), Want(17), Want(99)}, word);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.command, cmd::kLivePictures);
        EXPECT_EQ(answer->header.protocolWord, word);
        const auto records = RecordsOf(*answer);
        // A camera the server does not have gets no picture: left out of the 48-byte form,
        // an empty record in the 72-byte form.
        ASSERT_EQ(records.size(), word ? 3u : 2u);
        EXPECT_EQ(answer->header.at12, static_cast<std::int32_t>(records.size()));
        std::size_t at = 0;
        const int sizes[2][2] = {{640, 480}, {352, 288}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(records[i].camera, 16 + i);
            EXPECT_EQ(records[i].width, sizes[i][0]);
            EXPECT_EQ(records[i].height, sizes[i][1]);
            EXPECT_EQ(records[i].frameId, 1);
            EXPECT_DOUBLE_EQ(records[i].time, kStart);
            ASSERT_GT(records[i].part3Length, 100);
            EXPECT_TRUE(IsJpeg(answer->body.data() + at, records[i].part3Length));
            at += records[i].part3Length;
        }
        EXPECT_EQ(at, answer->body.size());
        if (word) {
            EXPECT_EQ(records[2].part3Length, 0);
        }
    }
}

TEST_F(TestServerFixture, NothingNewAsEachRecordFormExpects) {
    auto client = Client();
    zor::TRealCamReqFromServerEX held = Want(16);
    held.frameId = 1;
    held.time = kStart;
    auto plain = Live(*client, {held}, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->header.at24, 0);
    EXPECT_EQ(plain->header.at28, -1);
    EXPECT_EQ(plain->header.at12, 0);

    auto extended = Live(*client, {held}, 715);
    ASSERT_TRUE(extended);
    EXPECT_EQ(extended->header.at24, 72);
    ASSERT_EQ(RecordsOf(*extended).size(), 1u);
    EXPECT_EQ(RecordsOf(*extended)[0].part3Length, 0);
    EXPECT_TRUE(extended->body.empty());

    now_ = kStart + 1.5 * kSecond;  // the picture changes every second
    extended = Live(*client, {held}, 715);
    ASSERT_TRUE(extended);
    ASSERT_EQ(RecordsOf(*extended).size(), 1u);
    EXPECT_EQ(RecordsOf(*extended)[0].frameId, 2);
    EXPECT_GT(RecordsOf(*extended)[0].part3Length, 100);
}

TEST_F(TestServerFixture, BlockUpdatesAfterTheBasePicture) {
    SetProfile(0, {testserver::PictureKind::JpegWithUpdate, false, 640, 480});
    auto client = Client();
    now_ = kStart + 2.5 * kSecond;  // step 2 of a group that starts at step 0
    auto first = Live(*client, {Want(16)}, 715);
    ASSERT_TRUE(first);
    auto r = RecordsOf(*first).at(0);
    EXPECT_GT(r.part3Length, 100);  // the client holds no base yet
    EXPECT_GT(r.part4Length, 22);
    EXPECT_EQ(r.frameId, 3);
    EXPECT_EQ(first->body[r.part3Length], 0xF3);

    now_ = kStart + 3.5 * kSecond;
    zor::TRealCamReqFromServerEX held = Want(16);
    held.frameId = r.frameId;
    held.time = r.time;
    auto second = Live(*client, {held}, 715);
    ASSERT_TRUE(second);
    r = RecordsOf(*second).at(0);
    EXPECT_EQ(r.part3Length, 0);  // only the blocks, laid on the base the client keeps
    EXPECT_GT(r.part4Length, 22);
    EXPECT_EQ(second->body[0], 0xF3);
    EXPECT_EQ(second->body[1], 0xC9);
}

TEST_F(TestServerFixture, CodedVideoPacketsAndSecondStream) {
    SetProfile(0, {testserver::PictureKind::CodedVideo, false, 352, 288, testserver::VideoCodec::H264,
                   testserver::VideoPacketForm::Rd8});
    SetProfile(1, {testserver::PictureKind::CodedVideo, false, 640, 480, testserver::VideoCodec::Mpeg4,
                   testserver::VideoPacketForm::Sd8});
    SetProfile(2, {testserver::PictureKind::Jpeg, false, 640, 480});
    auto client = Client();
    const auto answer = Live(*client, {Want(16), Want(17), Want(18, 0, 0), Want(16, 0, 0)}, 715);
    ASSERT_TRUE(answer);
    const auto records = RecordsOf(*answer);
    ASSERT_EQ(records.size(), 4u);
    std::size_t at = 0;
    const std::uint8_t* p = answer->body.data();
    // H.264 in an "Rd8" packet: the data after the time table begins with a 4-byte start code.
    ASSERT_GT(records[0].part3Length, 28 + 48);
    EXPECT_EQ(zor::ReadLE<std::uint32_t>(p), 0x00386452u);
    EXPECT_EQ(zor::ReadLE<std::int32_t>(p + 20), 6);
    EXPECT_EQ(std::vector<std::uint8_t>(p + 76, p + 80), (std::vector<std::uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(records[0].width, 352);
    at += records[0].part3Length;
    // MPEG-4 in "Sd8" records: a 3-byte start code.
    EXPECT_EQ(zor::ReadLE<std::uint32_t>(p + at), 0x00386453u);
    EXPECT_EQ(std::vector<std::uint8_t>(p + at + 24, p + at + 28), (std::vector<std::uint8_t>{0, 0, 1, 0xB0}));
    at += records[1].part3Length;
    // Second streams (no size limits): half the JPEG size, the other fixture size.
    EXPECT_EQ(records[2].width, 320);
    EXPECT_TRUE(IsJpeg(p + at, records[2].part3Length));
    EXPECT_EQ(records[3].width, 640);
    EXPECT_EQ(records[3].height, 480);
}

TEST_F(TestServerFixture, MarkerPartsAndAnOldReplyWord) {
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.liveMarkerLengths = {3, 4, 5, 6}; });
    auto client = Client();
    auto answer = Live(*client, {Want(16)}, 715);
    ASSERT_TRUE(answer);
    auto r = RecordsOf(*answer).at(0);
    EXPECT_EQ(r.part1Length, 3);
    EXPECT_EQ(r.part2Length, 4);
    EXPECT_EQ(r.part5Length, 5);
    EXPECT_EQ(r.part6Length, 6);
    const auto& body = answer->body;
    ASSERT_EQ(body.size(), static_cast<std::size_t>(18 + r.part3Length));
    EXPECT_EQ(body[6], 'M');
    EXPECT_TRUE(IsJpeg(body.data() + 7, r.part3Length));
    EXPECT_EQ(body[7 + r.part3Length], 'M');

    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.liveReplyWord = 0; });
    answer = Live(*client, {Want(16), Want(17)}, 715);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.protocolWord, 0);
    EXPECT_EQ(answer->header.at24, 96);  // 48-byte records, no part 6
    EXPECT_EQ(RecordsOf(*answer).at(1).camera, 17);
}

std::size_t ArchiveParts(const zor::PacketHeader& h) {
    return static_cast<std::size_t>(std::max(h.at40, 0)) + static_cast<std::size_t>(std::max(h.at44, 0));
}

TEST_F(TestServerFixture, ArchiveOpenFindReadAndClose) {
    auto client = Client();
    for (const int type : {0, 3}) {
        SCOPED_TRACE(type);
        const auto command = [type](zor::ArchiveOp op) { return *zor::ArchiveCommand(type, op); };
        auto open = Exchange(*client, Header(command(zor::ArchiveOp::Open)), {}, NoParts);
        ASSERT_TRUE(open);
        EXPECT_EQ(open->header.at24, 1);
        auto info = Exchange(*client, Header(command(zor::ArchiveOp::Info)), {}, NoParts);
        ASSERT_TRUE(info);
        const double begin = info->header.at56;
        EXPECT_NEAR((kStart - begin) / kSecond, 20.0, 1e-3);
        EXPECT_GT(info->header.at64, begin);

        zor::PacketHeader find = Header(command(zor::ArchiveOp::Find));
        find.at16 = begin + kSecond;  // step 1: block updates come after the first step of a group
        find.at28 = 1;
        auto found = Exchange(*client, find, {}, NoParts);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->header.at24, 1);
        EXPECT_DOUBLE_EQ(found->header.at16, begin + kSecond);

        // Cameras 16 (JPEG), 18 (JPEG with update) and 19 (H.264) selected of the 8.
        const std::vector<std::uint8_t> selection = {1, 0, 1, 1, 0, 0, 0, 0};
        zor::PacketHeader next = Header(command(zor::ArchiveOp::NextFrame));
        next.at24 = 8;
        next.at28 = 1'000'000;
        next.at36 = 0x15FF;
        const std::int32_t expectedCameras[] = {16, 18, 19, 16};
        double last = 0;
        for (const std::int32_t camera : expectedCameras) {
            next.at16 = last;
            auto frame = Exchange(*client, next, selection, ArchiveParts);
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->header.at24, 1);
            EXPECT_EQ(frame->header.at32, camera);
            EXPECT_GT(frame->header.at16, last);
            last = frame->header.at16;
            ASSERT_GT(frame->header.at44, 100);
            const std::uint8_t* a = frame->body.data();
            if (camera == 19) {
                EXPECT_EQ(zor::ReadLE<std::uint32_t>(a), 0x00386452u);
                EXPECT_EQ(frame->header.at36 & 0x100, 0x100);
            } else {
                EXPECT_TRUE(IsJpeg(a, frame->header.at44));
                EXPECT_EQ(frame->header.at36 & 0x100, 0);
            }
            EXPECT_EQ(frame->header.at40 > 0, camera == 18);
        }
        zor::PacketHeader prev = next;
        prev.command = command(zor::ArchiveOp::PrevFrame);
        auto back = Exchange(*client, prev, selection, ArchiveParts);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->header.at32, 19);
        EXPECT_LT(back->header.at16, last);

        // The largest size the caller takes: a frame above it comes without its parts.
        next.at28 = 10;
        auto small = Exchange(*client, next, selection, ArchiveParts);
        ASSERT_TRUE(small);
        EXPECT_EQ(small->header.at24, 1);
        EXPECT_EQ(small->header.at44, 0);

        // Backwards past the beginning: end of the archive.
        find.at16 = begin;
        find.at28 = 0;
        ASSERT_TRUE(Exchange(*client, find, {}, NoParts));
        prev.at28 = 1'000'000;
        auto first = Exchange(*client, prev, selection, ArchiveParts);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->header.at24, 1);
        auto end = Exchange(*client, prev, selection, ArchiveParts);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->header.at24, 0);
        EXPECT_EQ(end->header.at44, 0);

        ASSERT_TRUE(Exchange(*client, Header(command(zor::ArchiveOp::Close)), {}, NoParts));
        auto closed = Exchange(*client, next, selection, ArchiveParts);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->header.at24, 0);
    }
}

TEST_F(TestServerFixture, ArchivePictureOverSixMegabytes) {
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.archivePictureLength = 6'000'001; });
    auto client = Client();
    ASSERT_TRUE(Exchange(*client, Header(0x0110), {}, NoParts));
    zor::PacketHeader next = Header(0x0123);
    next.at24 = 8;
    next.at28 = 1000;
    auto frame = Exchange(*client, next, std::vector<std::uint8_t>(8, 1), ArchiveParts);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.at44, 6'000'001);
    EXPECT_TRUE(IsJpeg(frame->body.data(), frame->body.size()));
}

TEST_F(TestServerFixture, CameraNamesAsSet) {
    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.names[1] = {};
        s.names[2] = std::vector<std::uint8_t>(200, 'x');
        s.names[3] = {'a', 'b'};
    });
    auto client = Client();
    struct Case {
        std::int32_t camera;
        std::vector<std::uint8_t> name;
    };
    const std::string first = "Камера 17";
    std::vector<std::uint8_t> firstName(first.begin(), first.end());
    firstName.push_back(0);
    const Case cases[] = {
        {16, firstName}, {17, {}}, {18, std::vector<std::uint8_t>(200, 'x')}, {19, {'a', 'b'}}, {40, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        zor::PacketHeader h = Header(cmd::kCameraName);
        h.at12 = c.camera;
        const auto answer = Exchange(*client, h, {}, First24);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->header.at12, c.camera);
        EXPECT_EQ(answer->body, c.name);
    }
}

TEST_F(TestServerFixture, CommandsAreRecordedAndAnswered) {
    auto client = Client();
    zor::PacketHeader tele = Header(cmd::kTelemetry);
    tele.at12 = 17;
    tele.at24 = 16;
    tele.at28 = 7;
    const std::vector<std::uint8_t> block = {0, 0, 0, 0, 20, 30, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    auto answer = Exchange(*client, tele, block, First24);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.at28, 1);

    zor::PacketHeader desk = Header(cmd::kDeskSwitch);
    desk.at12 = 18;
    desk.at24 = 16;  // announced, never sent
    answer = Exchange(*client, desk, {}, NoParts);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.at28, 1);

    zor::PacketHeader event = Header(cmd::kExternalEvent);
    event.at12 = 16;
    event.at32 = 86400;
    answer = Exchange(*client, event, {}, NoParts);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.at24, 1);

    ASSERT_TRUE(server_->WaitForCommand(cmd::kExternalEvent, 1, 2000ms));
    const auto requests = server_->Requests();
    const auto find = [&](std::uint16_t command) {
        for (const auto& r : requests)
            if (r.header.command == command) return r;
        return testserver::RecordedRequest{};
    };
    EXPECT_EQ(find(cmd::kTelemetry).payload, block);
    EXPECT_EQ(find(cmd::kTelemetry).header.at28, 7);
    EXPECT_TRUE(find(cmd::kDeskSwitch).payload.empty());
    EXPECT_EQ(find(cmd::kExternalEvent).header.at32, 86400);
    EXPECT_EQ(find(cmd::kLogin).header.protocolWord, 0);
}

TEST_F(TestServerFixture, ConfigurationBlobsProtocolEventsAndArchiveIndex) {
    auto client = Client();
    zor::PacketHeader write = Header(cmd::kWriteConfig);
    write.at24 = 4;
    write.at28 = 3;
    ASSERT_TRUE(Exchange(*client, write, {'m', 'a', 'i', 'n', 7, 8, 9}, NoParts));
    zor::PacketHeader read = Header(cmd::kReadConfig);
    read.at24 = 4;
    auto config = Exchange(*client, read, {'m', 'a', 'i', 'n'}, First24);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->body, (std::vector<std::uint8_t>{7, 8, 9}));

    zor::PacketHeader schedule = Header(cmd::kWriteSchedule);
    schedule.at24 = 1;
    schedule.at44 = 2;
    ASSERT_TRUE(Exchange(*client, schedule, {1, 2, 3}, NoParts));
    auto readSchedule = Exchange(*client, Header(cmd::kReadSchedule), {}, [](const zor::PacketHeader& r) {
        return static_cast<std::size_t>(r.at24 + r.at28 + r.at32 + r.at36 + r.at40 + r.at44);
    });
    ASSERT_TRUE(readSchedule);
    EXPECT_EQ(readSchedule->header.at44, 2);
    EXPECT_EQ(readSchedule->body, (std::vector<std::uint8_t>{1, 2, 3}));

    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.protocolEvents.push_back("Тревога"); });
    auto event = Exchange(*client, Header(cmd::kProtocolEvent), {}, First24);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->header.at28, 1);
    EXPECT_EQ(std::string(event->body.begin(), event->body.end()), "Тревога");
    event = Exchange(*client, Header(cmd::kProtocolEvent), {}, First24);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->header.at24, 0);

    zor::PacketHeader index = Header(cmd::kArchiveIndex);
    index.at28 = 60;
    index.at32 = 16;
    index.at36 = 17;
    index.at56 = kStart - 30 * kSecond;
    index.at64 = kStart + 3570 * kSecond;
    auto minutes = Exchange(*client, index, {}, First24);
    ASSERT_TRUE(minutes);
    ASSERT_EQ(minutes->body.size(), 120u);
    EXPECT_EQ(minutes->body[0], 3);  // both cameras have frames in the first minute
    EXPECT_EQ(minutes->body[2], 0);
}

TEST_F(TestServerFixture, FaultSwitchesPerCommand) {
    auto client = Client();
    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.faults[cmd::kProtocolItemCount] = {testserver::Fault::WrongMagic, 1};
        s.faults[cmd::kProtocolStartItem] = {testserver::Fault::WrongCommand, 1};
    });
    auto answer = Exchange(*client, Header(cmd::kProtocolItemCount), {}, NoParts);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->header.magic, zor::kPacketMagic);
    answer = Exchange(*client, Header(cmd::kProtocolItemCount), {}, NoParts);  // the switch was for one reply
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.magic, zor::kPacketMagic);
    answer = Exchange(*client, Header(cmd::kProtocolStartItem), {}, NoParts);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->header.command, cmd::kProtocolStartItem);

    RawClient quick(std::chrono::milliseconds(200));
    ASSERT_TRUE(quick.Connect(server_->Port()));
    ASSERT_TRUE(Login(quick));
    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.faults[cmd::kCameraStatus] = {testserver::Fault::Silence, 1};
    });
    EXPECT_FALSE(Exchange(quick, Header(cmd::kCameraStatus), {}, First24));
    EXPECT_TRUE(Exchange(quick, Header(cmd::kCameraStatus), {}, First24));

    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.faults[cmd::kCameraStatus] = {testserver::Fault::CloseMidPart, -1};
    });
    ASSERT_TRUE(client->Send(MakeRequest(Header(cmd::kCameraStatus))));
    const auto header = client->ReceiveHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->at24, 96);
    EXPECT_TRUE(client->Receive(48));
    EXPECT_TRUE(client->PeerClosed());

    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.faults[cmd::kWatchdog] = {testserver::Fault::Close, -1};
    });
    auto other = Client();
    ASSERT_TRUE(other->Send(MakeRequest(Header(cmd::kWatchdog))));
    EXPECT_TRUE(other->PeerClosed());
}

TEST_F(TestServerFixture, BadTotalLengthClosesOnlyThatConnection) {
    auto good = Client();
    struct Case {
        const char* name;
        std::uint32_t total;
    };
    const Case cases[] = {{"zero", 0}, {"below the header", 79}, {"absurd", 0xFFFFFFF0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient bad;
        ASSERT_TRUE(bad.Connect(server_->Port()));
        zor::PacketHeader h = Header(cmd::kLogin, 0);
        std::vector<std::uint8_t> bytes;
        h.totalLength = c.total;
        zor::AppendHeader(bytes, h);
        ASSERT_TRUE(bad.Send(bytes));
        EXPECT_TRUE(bad.PeerClosed());
        EXPECT_TRUE(Live(*good, {Want(16)}, 715));
    }
}

TEST_F(TestServerFixture, AClientStoppingInMidRequestIsDropped) {
    RawClient client;
    ASSERT_TRUE(client.Connect(server_->Port()));
    const auto request = MakeRequest(LoginHeader(), std::vector<std::uint8_t>(20, 0));
    ASSERT_TRUE(client.Send(std::vector<std::uint8_t>(request.begin(), request.begin() + 90)));
    EXPECT_TRUE(client.PeerClosed());
}

TEST_F(TestServerFixture, SurvivesRandomAndTruncatedRequestsWhileServingPictures) {
    std::atomic<bool> done{false};
    std::atomic<int> pictures{0};
    std::atomic<int> failures{0};
    std::thread viewer([&] {
        auto client = Client();
        while (!done) {
            const auto answer = Live(*client, {Want(16), Want(17)}, 715);
            if (answer && RecordsOf(*answer).size() == 2)
                ++pictures;
            else
                ++failures;
        }
    });
    std::mt19937 random(1234);
    const std::uint16_t commands[] = {cmd::kLogin,    cmd::kWatchdog,   cmd::kLivePictures, cmd::kWriteSchedule,
                                      cmd::kWriteConfig, cmd::kReadConfig, 0x0123,           0x0624,
                                      cmd::kArchiveIndex, cmd::kTelemetry, 0x7777};
    for (int round = 0; round < 60; ++round) {
        RawClient fuzz(std::chrono::milliseconds(300));
        ASSERT_TRUE(fuzz.Connect(server_->Port()));
        if (round % 2 == 0) Login(fuzz);
        for (int n = 0; n < 5; ++n) {
            zor::PacketHeader h = Header(commands[random() % std::size(commands)], random() % 2 ? 715 : 0);
            std::int32_t* fields[] = {&h.at12, &h.at24, &h.at28, &h.at32, &h.at36, &h.at40, &h.at44, &h.at52};
            for (auto* f : fields) {
                const int pick = static_cast<int>(random() % 4);
                *f = pick == 0 ? static_cast<std::int32_t>(random()) : pick == 1 ? -1 : static_cast<std::int32_t>(random() % 300);
            }
            h.at16 = kStart + static_cast<double>(random() % 100 - 50) * kSecond;
            std::vector<std::uint8_t> payload(random() % 400);
            for (auto& b : payload) b = static_cast<std::uint8_t>(random());
            auto bytes = MakeRequest(h, payload);
            if (random() % 4 == 0) bytes.resize(random() % bytes.size());  // truncated: the server waits for the rest
            if (random() % 8 == 0) zor::WriteLE<std::uint32_t>(bytes.data() + 4, static_cast<std::uint32_t>(random()));
            if (!fuzz.Send(bytes)) break;
        }
        fuzz.Close();
    }
    ASSERT_TRUE(server_->WaitForRequests([](const auto& r) { return r.size() > 50; }, 5000ms));
    const int before = pictures;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pictures < before + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    done = true;
    viewer.join();
    EXPECT_GE(pictures, before + 3);
    EXPECT_EQ(failures, 0);
}

TEST_F(TestServerFixture, RefusedAndDroppedConnections) {
    ASSERT_TRUE(server_->SetRefuseConnections(true));
    RawClient refused;
    EXPECT_FALSE(refused.Connect(server_->Port()));
    ASSERT_TRUE(server_->SetRefuseConnections(false));
    auto client = Client();

    server_->SetDropNewConnections(true);
    RawClient dropped;
    ASSERT_TRUE(dropped.Connect(server_->Port()));
    EXPECT_TRUE(dropped.PeerClosed());
    server_->SetDropNewConnections(false);

    ASSERT_TRUE(server_->DropConnections());
    EXPECT_TRUE(client->PeerClosed());
}

TEST_F(TestServerFixture, InstancesSideBySideWithTheirOwnRanges) {
    auto second = StartServer(100, 3);
    ASSERT_NE(second->Port(), server_->Port());
    RawClient client;
    ASSERT_TRUE(client.Connect(second->Port()));
    const zor::PacketHeader h = LoginHeader();
    const auto login = Exchange(client, h, {}, First24);
    ASSERT_TRUE(login);
    zor::TServerData data;
    ASSERT_TRUE(zor::DecodeRecord(login->body.data(), login->body.size(), data));
    EXPECT_EQ(data.firstCamera, 100);
    EXPECT_EQ(data.lastCamera, 102);
    second->Stop();
    second->Stop();
    EXPECT_TRUE(Live(*Client(), {Want(16)}, 715));
}

}  // namespace
