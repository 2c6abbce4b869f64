// The packet-protocol handler's framing and its commands, request bytes in, reply bytes out,
// over a scripted registry, a fake bridge and real frame stores.
#include "PacketFixture.h"

#include "clients/packet/CameraParameterRecord.h"
#include "clients/packet/SessionCommands.h"
#include "common/EventLog.h"

#include <cmath>
#include <limits>

using zor::PacketHeader;
namespace command = zor::command;

namespace {

// Tests put the camera number of a request in at12; this builds such a header for any command
// code.
PacketHeader WithAt12(std::uint16_t code, std::int32_t at12) {
    PacketHeader header = Command(code);
    header.at12 = at12;
    return header;
}

}  // namespace

TEST_F(PacketFixture, FramesByTheTotalLength) {
    std::vector<std::uint8_t> request = MakeRequest(Command(command::kCameraName), std::vector<std::uint8_t>(120));
    // Thirty of the 80 header bytes leave 50 still wanted. The full header leaves the 120 body
    // bytes that the total length announces, so the return value counts the bytes still missing.
    EXPECT_EQ(proxy->OnData(1, session, request.data(), 30), 50u);
    EXPECT_EQ(proxy->OnData(1, session, request.data(), 80), 120u);
    // Nothing is answered while the request is incomplete.
    EXPECT_TRUE(sender.Take().empty());
    EXPECT_EQ(proxy->GetHeaderSize(), 80u);

    // A total below the header, or negative, is a header alone.
    for (std::uint32_t total : {0u, 79u, 0x80000000u}) {
        SCOPED_TRACE(total);
        PacketHeader header = Command(0x7777);
        header.totalLength = total;
        ExpectBare(Send(MakeRequest(header, {}, true)), header);
    }
}

// Commands that are otherwise served, such as the camera name, are refused here too, so the
// unusual protocol word alone decides the refusal.
TEST_F(PacketFixture, UnknownCommandsAndProtocolWordsGetTheBareHeader) {
    Login();
    const std::uint16_t commands[] = {command::kLogin, command::kCameraName, command::kLivePictures, 0x0110, 0x7777};
    for (std::uint16_t code : commands) {
        SCOPED_TRACE(code);
        PacketHeader header = WithAt12(code, 0);
        header.protocolWord = 715;
        header.magic = 0x12345678;  // echoed, never checked
        const PacketReply reply = Send(MakeRequest(header));
        ExpectBare(reply, header);
        EXPECT_EQ(reply.header.magic, 0x12345678u);
        EXPECT_EQ(reply.header.protocolWord, 715);
    }
    // A refused command reaches the registry not even once.
    EXPECT_TRUE(registry->Calls().empty());
}

TEST_F(PacketFixture, LoginAnswersTheServerRecord) {
    ResetEventLogForTests();
    const PacketReply reply = Login(kPassword, 2);
    EXPECT_EQ(reply.header.at12, zor_stuff::kLoginMarker);
    // at24 is the body length: the 152 bytes of the server record that follows.
    EXPECT_EQ(reply.header.at24, 152);
    EXPECT_EQ(reply.header.at28, 1);
    ASSERT_EQ(reply.body.size(), 152u);
    zor::TServerData data;
    ASSERT_TRUE(zor::DecodeRecord(reply.body.data(), reply.body.size(), data));
    // The record gives the three cameras as 10 to 12, the same numbers that camera-name requests
    // put in at12.
    EXPECT_EQ(data.firstCamera, 10);
    EXPECT_EQ(data.lastCamera, 12);
    EXPECT_EQ(data.cameraCount, 3);
    EXPECT_EQ(data.cameraFlags[0], 1);
    EXPECT_EQ(data.rights, (std::array<std::uint8_t, 4>{0, 1, 0, 1}));
    // The session keeps the client type and the login text from the request.
    EXPECT_EQ(session->clientType, 2);
    EXPECT_EQ(session->loginText, kPassword);

    LogEntry entry;
    // After the reset, the first entry in the log is the one the login wrote.
    ASSERT_TRUE(NextLogEntry(&entry));
    EXPECT_EQ(entry.level, 2);
    EXPECT_EQ(entry.text, "Ввод пароля.");
}

TEST_F(PacketFixture, WrongPasswordIsRefusedAndNeverLogged) {
    Login(kPassword, 2);
    ResetEventLogForTests();
    const std::string wrong = "wr0ngpwd";
    const PacketHeader header = LoginHeader(wrong, 1);
    ExpectBare(Send(MakeRequest(header)), header);
    // The client type from the earlier good login survives the refusal, but the login text is
    // overwritten with the wrong password.
    EXPECT_EQ(session->clientType, 2);
    EXPECT_EQ(session->loginText, wrong);
    LogEntry entry;
    // Each entry is marked as shown once it is read. No entry may hold any prefix of the wrong
    // password that is three characters or longer.
    while (NextLogEntry(&entry)) {
        SetLastShownLogSequence(entry.sequence);
        for (std::size_t n = 3; n <= wrong.size(); ++n)
            EXPECT_EQ(entry.text.find(wrong.substr(0, n)), std::string::npos) << entry.text;
    }
}

TEST_F(PacketFixture, CameraNumbersOnTheWire) {
    // Only registry cameras 5 and 6 have names; any other camera answers with an empty name.
    registry->names = {{5, "Ворота"}, {6, "Склад"}};
    Login();
    struct Case {
        std::uint16_t command;
        std::int64_t at12;
        const char* call;  // nullptr: refused with the bare header
        const char* name;
    };
    const Case cases[] = {
        {command::kExternalEvent, 11, "SetExternalEvent(5,1,0,7,8)", ""},  // the client number itself
        {command::kExternalEvent, 14, "SetExternalEvent(0,1,0,7,8)", ""},  // allowed, backed by no camera
        {command::kExternalEvent, 10, nullptr, ""},
        {command::kCameraName, 10, "GetCameraName(5)", "Ворота"},  // everything else: number - 1
        {command::kCameraName, 11, "GetCameraName(6)", "Склад"},
        {command::kCameraName, 13, "GetCameraName(0)", ""},
        {command::kCameraName, 9, nullptr, ""},
        {command::kCameraName, 10 + 128, nullptr, ""},  // past the allowed window
        {command::kCameraName, -1, nullptr, ""},
        {command::kCameraName, std::numeric_limits<std::int32_t>::max(), nullptr, ""},
        {command::kCameraName, std::numeric_limits<std::int32_t>::min(), nullptr, ""},
        {command::kExternalEvent, std::numeric_limits<std::int32_t>::min(), nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.at12);
        registry->ClearCalls();
        PacketHeader header = WithAt12(c.command, static_cast<std::int32_t>(c.at12));
        header.at24 = 1;
        // at32 and at36 reach SetExternalEvent as its last two values, 7 and 8, as the expected
        // calls show.
        header.at32 = 7;
        header.at36 = 8;
        const PacketReply reply = Send(MakeRequest(header));
        if (!c.call) {
            ExpectBare(reply, header);
            EXPECT_TRUE(registry->Calls().empty());
            continue;
        }
        EXPECT_EQ(registry->Calls(), std::vector<std::string>{c.call});
        if (c.command == command::kExternalEvent) {
            EXPECT_EQ(reply.header.at24, 1);
        } else {
            const std::string name = c.name;
            // A name reply echoes the request's at12 and counts the terminating zero in at24. An
            // empty name gives at24 of 1 and a body of one zero byte.
            EXPECT_EQ(reply.header.at12, c.at12);
            EXPECT_EQ(reply.header.at24, static_cast<int>(name.size() + 1));
            EXPECT_EQ(std::string(reply.body.begin(), reply.body.end()), name + std::string(1, '\0'));
        }
    }
}

TEST_F(PacketFixture, CamerasOutsideTheUsersRightsAreRefused) {
    // With kOnly12's rights, wire number 10 is refused and wire number 11 is answered.
    Login(kOnly12);
    PacketHeader header = WithAt12(command::kCameraName, 10);
    ExpectBare(Send(MakeRequest(header)), header);
    header.at12 = 11;
    EXPECT_EQ(Send(MakeRequest(header)).header.at24, 1);
}

TEST_F(PacketFixture, FailedRegistryCallsKeepTheReplyEmpty) {
    Login();
    registry->Script("SetExternalEvent", {-1});
    registry->Script("GetCameraName", {-12});
    // A failed external event answers at24 of 0.
    EXPECT_EQ(Send(MakeRequest(WithAt12(command::kExternalEvent, 11))).header.at24, 0);
    const PacketReply name = Send(MakeRequest(WithAt12(command::kCameraName, 10)));
    // A failed name lookup still answers a terminated empty name: at24 is 1 and the body is a
    // single zero byte.
    EXPECT_EQ(name.header.at24, 1);
    EXPECT_EQ(name.body, std::vector<std::uint8_t>{0});
}

TEST_F(PacketFixture, WatchdogAndStatusFollowTheRenumbering) {
    CameraInfo gate;
    gate.camera = 7;  // client camera 13, the third record
    gate.alarmByte = 1;
    gate.alarmShort1 = -2;
    gate.alarmShort2 = 3;
    gate.alarmValue1 = 0x0102030405060708;
    gate.alarmInt = -5;
    gate.alarmValue2 = 9;
    gate.alarmFlag = true;
    gate.alarmClear = false;
    gate.status.byte0 = 0xAA;
    gate.status.value8 = -300;
    CameraInfo unmapped;
    unmapped.camera = 9;
    unmapped.alarmByte = 1;
    CameraInfo cleared;
    cleared.camera = 5;
    cleared.alarmClear = true;
    // The infos arrive out of order and include camera 9, which maps to no client camera. The
    // replies still hold exactly one record per client camera, in client order.
    helper.SetCameraInfos({unmapped, gate, cleared});
    Login();

    const PacketReply watchdog = Send(MakeRequest(Command(command::kWatchdog)));
    // at52 counts the records and at12 names the first camera. at24 stays 0 even though a body
    // follows.
    EXPECT_EQ(watchdog.header.at52, 3);
    EXPECT_EQ(watchdog.header.at12, 10);
    EXPECT_EQ(watchdog.header.at24, 0);
    // Three alarm records of 40 bytes each make 120.
    ASSERT_EQ(watchdog.body.size(), 120u);
    std::vector<std::uint8_t> expected;
    zor::TCamAlarmData first;  // camera 5: alarm cleared
    zor::AppendRecord(expected, first);
    zor::AppendRecord(expected, zor::TCamAlarmData{});  // camera 6: no record
    zor::TCamAlarmData third{1, -2, 3, 0x0102030405060708, -5, 9, 1, 1};
    zor::AppendRecord(expected, third);
    EXPECT_EQ(watchdog.body, expected);

    const PacketReply status = Send(MakeRequest(Command(command::kCameraStatus)));
    EXPECT_EQ(status.header.at12, 10);
    // Three status entries of 12 bytes each make 36; only camera 7 has a non-zero one.
    EXPECT_EQ(status.header.at24, 36);
    expected.clear();
    zor::AppendRecord(expected, zor::TCamStatusEntry{});
    zor::AppendRecord(expected, zor::TCamStatusEntry{});
    zor::AppendRecord(expected, gate.status);
    EXPECT_EQ(status.body, expected);
}

TEST_F(PacketFixture, WatchdogWithoutCamerasHasNoBody) {
    const PacketReply watchdog = Send(MakeRequest(Command(command::kWatchdog)));
    // Without a login there are no cameras. The watchdog still answers, as a single header block,
    // while the status request gets the bare header.
    EXPECT_EQ(watchdog.header.at52, 0);
    EXPECT_EQ(watchdog.blocks, 1u);
    ExpectBare(Send(MakeRequest(Command(command::kCameraStatus))), Command(command::kCameraStatus));
}

TEST_F(PacketFixture, CameraParameterRecordBytes) {
    registry->names = {{6, std::string(70, 'x')}};
    Login();
    const PacketReply reply = Send(MakeRequest(WithAt12(command::kReadCameraParams, 11)));
    EXPECT_EQ(reply.header.at12, 11);
    EXPECT_EQ(reply.header.at24, 708);
    ASSERT_EQ(reply.body.size(), 708u);
    std::vector<std::uint8_t> expected(708, 0);
    // Only the first 59 characters of the 70-character name are kept, and byte 59 stays zero. The
    // listed offsets are the only other non-zero bytes of the 708.
    std::fill(expected.begin(), expected.begin() + 59, 'x');
    const std::pair<std::size_t, std::uint8_t> bytes[] = {
        {60, 1},    {64, 2},    {68, 128},  {72, 108},  {76, 1},    {80, 145},  {88, 1},   {89, 1},
        {92, 5},    {96, 1},    {100, 7},   {104, 5},   {108, 1},   {109, 1},   {112, 4},  {116, 3},
        {572, 5},   {584, 7},   {588, 3},   {592, 1},   {593, 85},  {599, 1},   {668, 0xA0}};
    for (const auto& [offset, value] : bytes) expected[offset] = value;
    EXPECT_EQ(reply.body, expected);
}

TEST_F(PacketFixture, ExternalEventXNeedsALogin) {
    registry->serverCount = 2;
    PacketHeader header = Command(command::kExternalEventX);
    header.at24 = 1;
    header.at28 = 42;
    // Before any login the command is refused and the registry is not called.
    ExpectBare(Send(MakeRequest(header)), header);
    EXPECT_TRUE(registry->Calls().empty());

    Send(MakeRequest(LoginHeader("unknown!", 0)));  // a failed login does not count
    Send(MakeRequest(header));
    EXPECT_TRUE(registry->Calls("SetExternalEvent_X").empty());

    Login();
    // Server 1 fails once and then succeeds, which makes two calls; server 2 fails all three
    // tries. Every server is tried even after one has accepted, and the reply is still the bare
    // header.
    registry->Script("SetExternalEvent_X", {-1, 0, -1, -1, -1});
    ExpectBare(Send(MakeRequest(header)), header);
    EXPECT_EQ(registry->Calls("SetExternalEvent_X"),
              (std::vector<std::string>{"SetExternalEvent_X(1,42)", "SetExternalEvent_X(1,42)",
                                        "SetExternalEvent_X(2,42)", "SetExternalEvent_X(2,42)",
                                        "SetExternalEvent_X(2,42)"}));
}

TEST_F(PacketFixture, DeskSwitchTriesEachServerThreeTimes) {
    struct Case {
        int servers;
        std::deque<int> results;
        int calls;
        int accepted;
    };
    // Four cases. With 2 servers and four failures then a success: three calls fail on server 1,
    // and server 2 succeeds on its second try, giving 5 calls with at28 of 1. With 3 servers each
    // succeeding at once: one call each and at28 of 1, so at28 marks whether any server accepted,
    // not how many.
    const Case cases[] = {
        {0, {}, 0, 0},
        {2, {-1, -1, -1, -1, 0}, 5, 1},
        {2, {-1, -1, -1, -1, -1, -1}, 6, 0},
        {3, {0, 0, 0}, 3, 1},
    };
    Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servers);
        registry->serverCount = c.servers;
        registry->Script("ExtPultSwitchCam", c.results);
        registry->ClearCalls();
        PacketHeader header = WithAt12(command::kDeskSwitch, 12);
        header.at24 = 16;  // announced, never sent
        const PacketReply reply = Send(MakeRequest(header));
        EXPECT_EQ(reply.header.at28, c.accepted);
        const auto calls = registry->Calls("ExtPultSwitchCam");
        EXPECT_EQ(calls.size(), static_cast<std::size_t>(c.calls));
        // Wire number 12 reaches every call as registry camera 7, the same shift that camera names
        // use.
        for (const std::string& call : calls) EXPECT_EQ(call.substr(call.find(',')), ",7)");
    }
}

TEST_F(PacketFixture, TelemetryReadsItsBlockFromTheRequestOnly) {
    std::vector<std::uint8_t> block(16);
    for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    PacketHeader header = WithAt12(command::kTelemetry, 10);
    header.at24 = 16;
    header.at28 = 3;

    Login(kNoRights);
    // Without rights the command is refused before the block is even looked at.
    ExpectBare(Send(MakeRequest(header, block)), header);
    Login();
    // A request whose total ends before its block: the buffer behind it is not the block.
    std::vector<std::uint8_t> cut = MakeRequest(header, block);
    // A total of 90 ends inside the 16-byte block that starts after the 80-byte header, so the
    // request is refused even though the buffer holds the whole block.
    zor::WriteLE<std::uint32_t>(cut.data() + 4, 90);
    ExpectBare(Send(cut), header);
    EXPECT_TRUE(registry->Calls("CamTeleBlock").empty());

    registry->Script("CamTeleBlock", {0, -9});
    PacketReply reply = Send(MakeRequest(header, block));
    EXPECT_EQ(reply.header.at12, 10);
    EXPECT_EQ(reply.header.at28, 1);
    // Wire camera 10 becomes registry camera 5. at28 gives the function, 3, and the 16 block bytes
    // are passed in request order.
    EXPECT_EQ(registry->Calls("CamTeleBlock"),
              std::vector<std::string>{"CamTeleBlock(5,3,1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 )"});
    reply = Send(MakeRequest(header, block));
    EXPECT_EQ(reply.header.at12, 10);
    // The second scripted result, -9, makes at28 0; a success makes it 1.
    EXPECT_EQ(reply.header.at28, 0);
}
