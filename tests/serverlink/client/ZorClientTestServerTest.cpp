// The protocol client against the test video server: a row per client function, the
// server's fault switches and over-long parts, connection states, and the archive read as
// one over two servers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include <map>
#include <set>

#include "ClientFixture.h"
#include "common/TextHelpers.h"
#include "serverlink/client/ZorClientExchange.h"
#include "serverlink/client/ZorClientState.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/TestVideoServer.h"

namespace {

using testserver::Fault;
using testserver::ScenarioState;
using testserver::TestVideoServer;

// Archive and clock times are counted in days, so kStart is a day count with a half-day fraction,
// and every offset below is built from kSecond.
constexpr double kStart = 46000.5;
// One second as a fraction of a day; for example, `kStart - 120 * kSecond` is two minutes before
// the clock's time.
constexpr double kSecond = 1.0 / 86400.0;
// Both the server and every login use this password. The login row expects it in the header's
// access code as eight bytes, padded with two spaces ("secret  ").
const std::string kPassword = "secret";
// Tuned so that the large picture comes out at about 670 KB.
constexpr std::uint32_t kLargeJpegNoise = 13;

// A fixed clock shared by every server unless a test passes its own, so the server's archive
// bounds and frame times can be compared exactly against offsets from kStart.
const testsupport::ManualClock kClock{kStart};

// Builds options for a server that owns `count` cameras starting at number `first`: Options(0, 4)
// gives cameras 0 to 3 and Options(4, 4) gives 4 to 7. The two-second write time-out applies
// unless a test overrides it, as the slow-link test does.
testserver::ServerOptions Options(int first, int count, const timing::Clock& clock = kClock) {
    testserver::ServerOptions options;
    options.password = kPassword;
    options.firstCamera = first;
    options.cameraCount = count;
    options.fixturesFolder = testsupport::FixturesFolder();
    options.clock = &clock;
    options.writeTimeout = std::chrono::milliseconds(2000);
    return options;
}

class AgainstServer : public ClientTest {
protected:
    // Opens a connection to the server with the given protocol word, waits until the state
    // settles, and logs in. Failures are reported with EXPECT rather than ASSERT, so the index is
    // returned either way. With word 715 the connection's live requests use 72-byte records; with
    // 0 they use 48-byte records.
    static int Connect(TestVideoServer& server, unsigned short word = 715) {
        const int index = ZorClient_OpenServerEx("", "127.0.0.1", server.Port(), 0, 1, word);
        EXPECT_EQ(SettledState(index), zor::kSocketConnected);
        zor::TServerData info;
        EXPECT_EQ(ZorClient_Data(&info, NormalizePassword(kPassword).c_str(), index), 1);
        return index;
    }
    // Gives the header and payload of the most recent request the server recorded. If the server
    // recorded none, it gives a default PeerRequest so that a check still has something to read.
    static PeerRequest Last(const TestVideoServer& server) {
        const auto requests = server.Requests();
        if (requests.empty()) return {};
        return {requests.back().header, requests.back().payload};
    }
};

// One client call and what it must do on the wire and in its outputs. The rows are run in order
// against a single logged-in connection.
struct ServerRow {
    const char* name;
    std::uint16_t command;  // the last request the server recorded; 0: nothing goes out
    // Returns the client function's result, which the loop compares with `expected`.
    std::function<int()> call;
    int expected;
    std::function<void(const PeerRequest&)> check;  // the request as recorded, then the outputs
};

// Tests for the JPEG start-of-image bytes FF D8 FF. `data` must hold at least three bytes.
bool IsJpeg(const unsigned char* data) { return data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

TEST_F(AgainstServer, EveryClientFunction) {
    // Four cameras, numbered 0 to 3, as the login row checks through firstCamera, lastCamera and
    // cameraCount.
    TestVideoServer server(Options(0, 4));
    ASSERT_TRUE(server.Start());
    // Seeds the values the rows read back. The alarm on camera 1 feeds GetAlarmInfo (valueE 99)
    // and GetDMCamStatus (1 for camera 1, 0 for camera 2, so the row expects 10). The status
    // second part feeds the second-part row, which expects byte 9 to be 10. The protocol event
    // feeds GetProtocolEvent.
    server.GetScenario().Change([](ScenarioState& s) {
        s.alarms[1].alarmState = 1;
        s.alarms[1].valueE = 99;
        s.statusPart2 = Filled(10, 1);
        s.protocolEvents.push_back("Тревога");
    });
    // Every row addresses connection index 1, so the first connection must get that index.
    ASSERT_EQ(Connect(server), 1);

    // The outputs are static so that the captureless row lambdas can reach them. They also outlive
    // each call, so a row's check can read what its call wrote.
    static zor::TServerData info;
    static zor::TCamAlarmData alarm;
    static zor::TRealCamReqFromServer live48[2];
    static zor::TRealCamReqFromServerEX live72[2];
    static std::vector<unsigned char> liveData(2 * kLiveDataBytesPerRecord);
    static unsigned char* liveOut;
    static zor::TCamStatusData status;
    static std::vector<unsigned char> second(kCamsStatusSecondPartBytes);
    static char text[512];
    static unsigned short minutes[3];
    static unsigned char buffer[1024];
    static int length, count, camera, extra, lengthA, lengthB;
    static unsigned char b[3][8];
    static int l[3];
    static char t[3][8];
    static double begin, end, time;
    // The archive picture buffer of 1 MiB goes out as its room in header field at44, which the
    // ReadNextAJPG row checks as 1 << 20.
    static std::vector<unsigned char> frameA(1 << 20), frameB(256 << 10);
    // One flag per camera number. Cameras 1 and 2 are selected, so the two forward reads return
    // camera 1 and then camera 2, and the backward read returns camera 1 again.
    static bool flags[2048];
    // Sixteen bytes, of which the first nine are set and the rest are zero. The telemetry row
    // expects all sixteen as the payload.
    const unsigned char tele[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const int words[3] = {1, 2, 3};
    // The read writes back the lengths and the extra value, so each call first resets both buffer
    // lengths to full size and `extra` to 5631. The row then checks 5631 in header at36 and
    // 1'048'575 in header at28.
    const auto frame = [](bool forward) {
        lengthA = static_cast<int>(frameA.size());
        lengthB = static_cast<int>(frameB.size());
        extra = 5631;
        return (forward ? ZorClient_Arch_ReadNextAJPG : ZorClient_Arch_ReadPrevAJPG)(
            0, 1'048'575, &camera, flags, &extra, &time, frameB.data(), &lengthB, frameA.data(), &lengthA);
    };
    flags[1] = flags[2] = true;

    // Later rows depend on earlier ones. ReadConfig sees what WriteConfig stored, and then returns
    // 0 after DeleteConfig. The archive rows need Arch_Open, then FindData, then the reads. Rows
    // with command 0 (State, RepairConnection while connected, GetAlarmInfo, GetDMCamStatus,
    // Arch_GetCurrent) must send nothing. ReadConfig with a room of 4 returns 4 bytes of the 5
    // stored, and ReadCamName with 200 bytes of room reports a length of 9.
    const std::vector<ServerRow> rows = {
        {"State", 0, [] { zor::TSocketState s = 0; ZorClient_State(&s, 1); return s; }, 3, nullptr},
        {"RepairConnection of a connected server", 0, [] { return ZorClient_RepairConnection(1); }, 1, nullptr},
        {"Data", zor::command::kLogin, [] { return ZorClient_Data(&info, NormalizePassword(kPassword).c_str(), 1); }, 1,
         [](const PeerRequest& r) {
             // The login goes out with protocol word 0 even though Connect opened the connection
             // with 715.
             EXPECT_EQ(r.header.protocolWord, 0);
             EXPECT_EQ(std::string(r.header.accessCode.data(), 8), "secret  ");
             EXPECT_EQ(info.firstCamera, 0); EXPECT_EQ(info.lastCamera, 3); EXPECT_EQ(info.cameraCount, 4);
             EXPECT_EQ(info.rights[3], 1);
         }},
        {"WD", zor::command::kWatchdog, [] { int v = 1; return ZorClient_WD(&v) + v; }, 0,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.protocolWord, 715); }},
        {"GetAlarmInfo", 0, [] { return ZorClient_GetAlarmInfo(1, &alarm); }, 1, [](const PeerRequest&) { EXPECT_EQ(alarm.valueE, 99); }},
        {"GetDMCamStatus", 0, [] { return ZorClient_GetDMCamStatus(1) * 10 + ZorClient_GetDMCamStatus(2); }, 10, nullptr},
        {"OperatorAns", zor::command::kOperatorAnswer, [] { return ZorClient_OperatorAns("answer!!", true, 4); }, 0,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(r.header.at28, 4); EXPECT_EQ(std::string(r.header.accessCode.data(), 8), "answer!!"); }},
        {"SetExternalEvent", zor::command::kExternalEvent, [] { return ZorClient_SetExternalEvent(2, true, true, 5, 6); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 2); EXPECT_EQ(r.header.at28, 1); EXPECT_EQ(r.header.at36, 6); }},
        {"SetExternalEvent_X", zor::command::kExternalEventX, [] { return ZorClient_SetExternalEvent_X(1, 8); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(r.header.at28, 8); }},
        {"SetDMCamStatus", zor::command::kAlarmState, [] { return ZorClient_SetDMCamStatus(3, true); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 3); EXPECT_EQ(r.header.at24, 1); }},
        {"SetPointOfInterest", zor::command::kPointOfInterest, [] { return ZorClient_SetPointOfInterest(1, 2, 3); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at28, 2); EXPECT_EQ(r.header.at32, 3); }},
        {"SetOperator", zor::command::kOperator, [] { return ZorClient_SetOperator(1, 4, 5); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 1); EXPECT_EQ(r.header.at32, 5); }},
        {"Action", zor::command::kAction, [] { return ZorClient_Action(1, 17); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 17); }},
        {"SetFastDigitCam", zor::command::kFastDigitalCamera, [] { return ZorClient_SetFastDigitCam(2); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 2); }},
        {"GetRealSerialAJPG, 48-byte records", zor::command::kLivePictures,
         [] {
             // The request asks for 3840x2400, but the reply overwrites the records. The check
             // expects a width of 640 from the server.
             live48[0] = {}; live48[0].camera = 0; live48[0].width = 3840; live48[0].height = 2400;
             live48[1] = {}; live48[1].camera = 1; live48[1].width = 3840; live48[1].height = 2400;
             count = 2;
             return ZorClient_GetRealSerialAJPG(1, &count, live48, liveData.data());
         }, 1,
         [](const PeerRequest& r) {
             // Two 48-byte records make 96 bytes, both as the payload size and in header at24.
             // This call form sends protocol word 0.
             EXPECT_EQ(r.header.protocolWord, 0); EXPECT_EQ(r.header.at12, 2); EXPECT_EQ(r.header.at24, 96);
             EXPECT_EQ(r.header.at28, 1); EXPECT_EQ(r.payload.size(), 96u);
             EXPECT_EQ(count, 2); EXPECT_EQ(live48[1].camera, 1); EXPECT_EQ(live48[0].width, 640);
             // The pictures are packed back to back in liveData. The second one starts right after
             // the first, at offset `part3Length` of record 0.
             EXPECT_GT(live48[0].part3Length, 100); EXPECT_TRUE(IsJpeg(liveData.data()));
             EXPECT_TRUE(IsJpeg(liveData.data() + live48[0].part3Length));
         }},
        {"GetRealSerialAJPG_Ex, 72-byte records", zor::command::kLivePictures,
         [] {
             // The extended marker is set in each 72-byte record. The check finds it as a
             // little-endian 16-bit value at payload offset 48, in the first record.
             for (int k = 0; k < 2; ++k) { live72[k] = {}; live72[k].camera = k; live72[k].width = 3840; live72[k].height = 2400; live72[k].extendedMarker = 1; }
             count = 2;
             return ZorClient_GetRealSerialAJPG_Ex(1, &count, live72, &liveOut);
         }, 1,
         [](const PeerRequest& r) {
             // Two 72-byte records make 144 bytes in at24. This request carries the connection's
             // word 715, unlike the 48-byte form.
             EXPECT_EQ(r.header.protocolWord, 715); EXPECT_EQ(r.header.at24, 144);
             EXPECT_EQ(zor::ReadLE<std::uint16_t>(r.payload.data() + 48), 1);
             EXPECT_EQ(count, 2); EXPECT_EQ(live72[1].width, 352); EXPECT_TRUE(IsJpeg(liveOut));
         }},
        {"GetCamsStatus", zor::command::kCameraStatus, [] { return ZorClient_GetCamsStatus(1, &status); }, 1,
         [](const PeerRequest&) { EXPECT_EQ(status.entries[3].byte0, 1); EXPECT_EQ(status.entries[3].value4, 3); }},
        {"GetCamsStatus, second part", zor::command::kCameraStatus, [] { return ZorClient_GetCamsStatus(1, &status, second.data()); }, 1,
         [](const PeerRequest&) { EXPECT_EQ(second[9], 10); }},
        {"GetProtocolEvent", zor::command::kProtocolEvent, [] { return ZorClient_GetProtocolEvent(1, text); }, 1,
         [](const PeerRequest&) { EXPECT_STREQ(text, "Тревога"); }},
        {"ReadIndexDia", zor::command::kArchiveIndex,
         [] { return ZorClient_ReadIndexDia(1, 0, 3, kStart, kStart - 180 * kSecond, minutes, 3); }, 1,
         [](const PeerRequest& r) {
             // The call's arguments reach the header as follows: the count 3 in at28, camera 0 in
             // at32, 3 in at36, and the start time kStart as a double in at64. The server's index
             // marks minute 2 with 0x000F and minute 0 with nothing.
             EXPECT_EQ(r.header.at28, 3); EXPECT_EQ(r.header.at32, 0); EXPECT_EQ(r.header.at36, 3);
             EXPECT_EQ(r.header.at64, kStart);
             EXPECT_EQ(minutes[0], 0); EXPECT_EQ(minutes[2], 0x000F);
         }},
        {"ProtocolItemCount", zor::command::kProtocolItemCount, [] { return ZorClient_ProtocolItemCount(1); }, 2, nullptr},
        {"ProtocolGetStartItem", zor::command::kProtocolStartItem, [] { return ZorClient_ProtocolGetStartItem(1); }, 1, nullptr},
        {"ProtocolRead", zor::command::kProtocolRead, [] { int item = 1; return ZorClient_ProtocolRead(1, &item, buffer, 8); }, 8,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(std::string(buffer, buffer + 6), "Сервер"); }},
        {"BeginCamSet", zor::command::kBeginCameraSettings, [] { return ZorClient_BeginCamSet(1); }, 1, nullptr},
        {"EndCamSet", zor::command::kEndCameraSettings, [] { return ZorClient_EndCamSet(1); }, 1, nullptr},
        {"GetRunConfig", zor::command::kRunningConfig, [] { return ZorClient_GetRunConfig(1, text, 4); }, 3,
         [](const PeerRequest&) { EXPECT_STREQ(text, "def"); }},
        {"WriteConfig", zor::command::kWriteConfig, [] { return ZorClient_WriteConfig(1, "day", 3, "12345", 5); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 3); EXPECT_EQ(r.header.at28, 5); EXPECT_EQ(r.payload, TextBytes("day12345")); }},
        {"ReadConfig", zor::command::kReadConfig, [] { return ZorClient_ReadConfig(1, "day", 3, buffer, 4); }, 4,
         [](const PeerRequest&) { EXPECT_EQ(std::string(buffer, buffer + 4), "1234"); }},
        {"DeleteConfig", zor::command::kDeleteConfig, [] { return ZorClient_DeleteConfig(1, "day", 3); }, 1, nullptr},
        {"ReadConfig after the delete", zor::command::kReadConfig, [] { return ZorClient_ReadConfig(1, "day", 3, buffer, 4); }, 0, nullptr},
        {"WriteMask", zor::command::kWriteMask, [] { return ZorClient_WriteMask(1, "m", 1, "xy", 2); }, 1, nullptr},
        {"ReadMask", zor::command::kReadMask, [] { return ZorClient_ReadMask(1, "m", 1, buffer, 16); }, 2, nullptr},
        {"WriteCamProgram", zor::command::kWriteCameraProgram, [] { return ZorClient_WriteCamProgram(1, "p", 1, "tour", 4); }, 1, nullptr},
        {"ReadCamProgram", zor::command::kReadCameraProgram, [] { length = 16; return ZorClient_ReadCamProgram(1, "p", 1, buffer, &length); }, 1,
         [](const PeerRequest&) { EXPECT_EQ(length, 4); EXPECT_EQ(std::string(buffer, buffer + 4), "tour"); }},
        {"ReadCamCruise", zor::command::kReadCruise, [] { length = 16; return ZorClient_ReadCamCruise(1, buffer, &length); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 1); EXPECT_EQ(length, 0); }},
        {"WriteCamCruiseCurrent", zor::command::kCurrentCruise, [] { return ZorClient_WriteCamCruiseCurrent(1, 2); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 3); }},
        {"WriteCamParamToCurrentConfig", zor::command::kWriteCameraParams, [] { return ZorClient_WriteCamParamToCurrentConfig(1, 2, "params", 6); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 2); EXPECT_EQ(r.payload, TextBytes("params")); }},
        {"ReadCamCurrentParam", zor::command::kReadCameraParams, [] { return ZorClient_ReadCamCurrentParam(1, 2, buffer, 708); }, 6,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 708); EXPECT_EQ(std::string(buffer, buffer + 6), "params"); }},
        {"ReadCamName", zor::command::kCameraName, [] { length = 128; return ZorClient_ReadCamName(1, 2, buffer, &length); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 2); EXPECT_EQ(length, 9); EXPECT_STREQ(reinterpret_cast<char*>(buffer), "Камера 3"); }},
        {"WriteShedule", zor::command::kWriteSchedule,
         [] { return ZorClient_WriteShedule(1, "ab", 2, "", 0, "cde", 3, "week", 4, "x", 1, "", 0); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at32, 3); EXPECT_EQ(r.payload, TextBytes("abcdeweekx")); }},
        {"ReadShedule", zor::command::kReadSchedule,
         [] { l[0] = l[1] = l[2] = 8; return ZorClient_ReadShedule(1, b[0], &l[0], b[1], &l[1], b[2], &l[2], t[0], 8, t[1], 8, t[2], 8); }, 1,
         [](const PeerRequest&) {
             // The three blocks come back with the lengths that WriteShedule sent ("ab", "",
             // "cde"). The three texts ("week", "x", "") come back as zero-terminated strings in
             // the 8-byte arrays.
             EXPECT_EQ(l[0], 2); EXPECT_EQ(l[1], 0); EXPECT_EQ(l[2], 3); EXPECT_EQ(b[2][2], 'e');
             EXPECT_STREQ(t[0], "week"); EXPECT_STREQ(t[1], "x"); EXPECT_STREQ(t[2], "");
         }},
        {"Arch_Open", 0x0110, [] { return ZorClient_Arch_Open(0); }, 1, nullptr},
        {"Arch_GetInfo", 0x0111, [] { return ZorClient_Arch_GetInfo(0, &begin, &end); }, 1,
         [](const PeerRequest& r) {
             // The client sends 99999.0 in at56. The server reports an archive from two minutes
             // before kStart to a quarter second before it: kStart - kSecond + 0.75 * kSecond.
             EXPECT_EQ(r.header.at56, 99999.0);
             EXPECT_NEAR(begin, kStart - 120 * kSecond, 1e-9); EXPECT_NEAR(end, kStart - kSecond + 0.75 * kSecond, 1e-9);
         }},
        {"Arch_FindData", 0x0112, [] { return ZorClient_Arch_FindData(0, kStart - 60 * kSecond, true); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at28, 1); EXPECT_NEAR(ZorClient_Arch_GetCurrent(0), kStart - 60 * kSecond, 1e-9); }},
        {"Arch_ReadNextAJPG", 0x0123, [&] { time = kStart - 60 * kSecond; return frame(true); }, 1,
         [](const PeerRequest& r) {
             // Header at24 matches the 4-byte payload, which holds one selection byte for each of
             // the server's cameras 0 to 3 ({0, 1, 1, 0} for cameras 1 and 2). The frame time
             // comes back a quarter second after the requested time.
             EXPECT_EQ(r.header.at24, 4); EXPECT_EQ(r.header.at28, 1'048'575); EXPECT_EQ(r.header.at36, 5631);
             EXPECT_EQ(r.header.at44, 1 << 20); EXPECT_EQ(r.payload, (Bytes{0, 1, 1, 0}));
             EXPECT_EQ(camera, 1); EXPECT_GT(lengthA, 100); EXPECT_TRUE(IsJpeg(frameA.data()));
             EXPECT_NEAR(time, kStart - 60 * kSecond + 0.25 * kSecond, 1e-9);
         }},
        {"Arch_ReadNextAJPG, the next selected camera", 0x0123, [&] { return frame(true); }, 1,
         [](const PeerRequest&) { EXPECT_EQ(camera, 2); EXPECT_TRUE(IsJpeg(frameA.data())); }},
        {"Arch_ReadPrevAJPG", 0x0124, [&] { return frame(false); }, 1,
         [](const PeerRequest&) { EXPECT_EQ(camera, 1); }},
        {"Arch_GetCurrent", 0, [] { return ZorClient_Arch_GetCurrent(0) > kStart - 61 * kSecond ? 1 : 0; }, 1, nullptr},
        {"Arch_Close", 0x011F, [] { return ZorClient_Arch_Close(0); }, 1, nullptr},
        {"ZorCamTele", zor::command::kTelemetry, [&] { return ZorClient_ZorCamTele(1, 1, 6, tele); }, 1,
         [&](const PeerRequest& r) { EXPECT_EQ(r.header.at28, 6); EXPECT_EQ(r.payload, Bytes(tele, tele + 16)); }},
        {"ExtPultSwitchCam", zor::command::kDeskSwitch, [] { return ZorClient_ExtPultSwitchCam(1, 2); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 16); EXPECT_TRUE(r.payload.empty()); }},
        {"AvtoDetect", zor::command::kDetectorData, [&] { return ZorClient_AvtoDetect("zone", 4, words, 3, 3); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 4); EXPECT_EQ(r.header.at28, 3); EXPECT_EQ(r.payload.size(), 16u); }},
    };

    // Requests are cleared before each row, so the recorded list holds only that row's traffic.
    // The loop checks the last command and that totalLength equals the header size plus the
    // payload. The connection must still be connected after every row.
    for (const ServerRow& row : rows) {
        SCOPED_TRACE(row.name);
        server.ClearRequests();
        EXPECT_EQ(row.call(), row.expected);
        const auto requests = server.Requests();
        if (row.command == 0) {
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.back().header.command, row.command);
            EXPECT_EQ(requests.back().header.totalLength, zor::kHeaderSize + requests.back().payload.size());
        }
        if (row.check) row.check(Last(server));
        EXPECT_EQ(StateOf(1), zor::kSocketConnected);
    }
    // CloseAll returns 0 here and leaves connection 1 idle.
    EXPECT_EQ(ZorClient_CloseAll(), 0);
    EXPECT_EQ(StateOf(1), zor::kSocketIdle);
}

}  // namespace

namespace {

// One scenario change on the server, then a client call, its result, and the connection state that
// must follow.
struct ServerFaultRow {
    const char* name;
    std::function<void(ScenarioState&)> arrange;
    std::function<int()> call;
    int expected;
    int stateAfter;  // 3: the stream stayed in step
    std::function<void()> check;
};

// The scenario is shared and is changed row by row. Later rows therefore reset what earlier ones
// set, for example loginPart2Length = 0, watchdogFirstIndex.reset(), statusPart2.clear(),
// archivePictureLength = 0 and liveReplyWord.reset(). A row that breaks the connection is followed
// by a repair and a new login before the next row.
TEST_F(AgainstServer, FaultSwitchesAndOverLongPartsLeaveTheStreamInStepOrBrokenOff) {
    TestVideoServer server(Options(0, 4));
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(Connect(server), 1);

    static zor::TServerData info;
    static zor::TCamAlarmData alarm;
    static zor::TCamStatusData status;
    static zor::TRealCamReqFromServerEX live72[2];
    static unsigned char* liveOut;
    static int count, length, camera, extra, lengthA, lengthB;
    static double time;
    // Each output buffer has 32 guard bytes of 0xCD before and after its room (128, 512 and 1
    // MiB). The calls write from offset 32, and `intact` checks that neither guard changed.
    static std::vector<unsigned char> name(128 + 64, 0xCD), text(512 + 64, 0xCD), frameA((1 << 20) + 64, 0xCD), frameB(4096);
    // Cameras 0 to 3 are selected for the archive read, which covers all four cameras of this
    // server.
    static bool flags[2048] = {true, true, true, true};
    // The status row whose second part exceeds the module's buffer goes through this module's
    // GetCamsStatus instead of the plain client function.
    static ZorDllCustomLibModule module;
    module.Load();

    // Makes an arrange step that sets a fault for one command, with the second field set to 1.
    const auto fault = [](std::uint16_t command, Fault f) {
        return [command, f](ScenarioState& s) { s.faults[command] = {f, 1}; };
    };
    // Reads camera 0's name into the guarded buffer, with 128 bytes of room.
    const auto readName = [] { length = 128; return ZorClient_ReadCamName(1, 0, name.data() + 32, &length); };
    const auto login = [] { return ZorClient_Data(&info, NormalizePassword(kPassword).c_str(), 1); };
    const auto live = [] {
        for (int k = 0; k < 2; ++k) { live72[k] = {}; live72[k].camera = k; live72[k].width = 3840; live72[k].height = 2400; live72[k].extendedMarker = 1; }
        count = 2;
        return ZorClient_GetRealSerialAJPG_Ex(1, &count, live72, &liveOut);
    };
    // Opening the archive and finding a time must both succeed. If either fails, the lambda
    // returns -100, which no row expects, so a failed setup cannot pass as a read failure of -1.
    const auto nextFrame = [] {
        if (ZorClient_Arch_Open(0) != 1 || ZorClient_Arch_FindData(0, kStart - 30 * kSecond, true) != 1) return -100;
        lengthA = 1 << 20; lengthB = 4096; time = kStart - 30 * kSecond; extra = 0;
        return ZorClient_Arch_ReadNextAJPG(0, 0, &camera, flags, &extra, &time, frameB.data(), &lengthB, frameA.data() + 32, &lengthA);
    };
    // `room` is the writable span after the first 32 guard bytes. The 32 bytes after that span are
    // checked too.
    const auto intact = [](const std::vector<unsigned char>& guarded, std::size_t room) {
        for (std::size_t k = 0; k < 32; ++k)
            if (guarded[k] != 0xCD || guarded[32 + room + k] != 0xCD) return false;
        return true;
    };
    // These are the values StateOf returns. 3 is the connected state, which is the value the State
    // row expects while connected.
    const int broken = 2, timedOut = 5, inStep = 3;

    // The results differ by fault. A wrong magic on the camera name still returns 1 with length 0,
    // and silence on login returns -5 where close mid-part returns -6. In the watchdog row, record
    // 1 of a reply starting at index 2046 lands at 2047. The 600-byte event is cut to 511
    // characters plus its terminator. The live bytes start with 7 'M's, from part lengths 3 + 4,
    // before the JPEG.
    const std::vector<ServerFaultRow> rows = {
        {"wrong magic, camera name", fault(zor::command::kCameraName, Fault::WrongMagic), readName, 1, broken, [] { EXPECT_EQ(length, 0); }},
        {"wrong magic, external event", fault(zor::command::kExternalEventX, Fault::WrongMagic), [] { return ZorClient_SetExternalEvent_X(1, 1); }, -1, broken, nullptr},
        {"wrong magic, alarm state", fault(zor::command::kAlarmState, Fault::WrongMagic), [] { return ZorClient_SetDMCamStatus(1, true); }, 1, broken, nullptr},
        {"wrong command, status", fault(zor::command::kCameraStatus, Fault::WrongCommand), [] { return ZorClient_GetCamsStatus(1, &status); }, 1, broken, nullptr},
        {"wrong command, live pictures", fault(zor::command::kLivePictures, Fault::WrongCommand), live, -1, broken, nullptr},
        {"wrong command, telemetry", fault(zor::command::kTelemetry, Fault::WrongCommand),
         [] { const unsigned char block[16] = {}; return ZorClient_ZorCamTele(1, 1, 2, block); }, 1, broken, nullptr},
        {"wrong command, desk switch", fault(zor::command::kDeskSwitch, Fault::WrongCommand), [] { return ZorClient_ExtPultSwitchCam(1, 1); }, 1, broken, nullptr},
        {"wrong command, watchdog", fault(zor::command::kWatchdog, Fault::WrongCommand), [] { int v; return ZorClient_WD(&v); }, 0, broken, nullptr},
        {"silence, login", fault(zor::command::kLogin, Fault::Silence), login, -5, timedOut, nullptr},
        {"silence, protocol event", fault(zor::command::kProtocolEvent, Fault::Silence), [] { return ZorClient_GetProtocolEvent(1, reinterpret_cast<char*>(text.data() + 32)); }, -1, timedOut, nullptr},
        {"close mid-part, login", fault(zor::command::kLogin, Fault::CloseMidPart), login, -6, broken, nullptr},
        {"close mid-part, camera name", fault(zor::command::kCameraName, Fault::CloseMidPart), readName, -1, broken,
         [&] { EXPECT_TRUE(intact(name, 128)); }},
        {"close mid-part, live pictures", fault(zor::command::kLivePictures, Fault::CloseMidPart), live, -1, broken, nullptr},
        {"close mid-part, archive frame", fault(0x0123, Fault::CloseMidPart), nextFrame, -1, broken, nullptr},
        {"close instead of a reply", fault(zor::command::kCameraStatus, Fault::Close), [] { return ZorClient_GetCamsStatus(1, &status); }, -1, broken, nullptr},
        {"login part 1 of 400 bytes", [](ScenarioState& s) { s.loginPart1Length = 400; }, login, 1, inStep,
         [] { EXPECT_EQ(info.cameraCount, 4); }},
        {"login part 2 of 9,999,999 bytes", [](ScenarioState& s) { s.loginPart1Length = 152; s.loginPart2Length = 9'999'999; }, login, 1, inStep, nullptr},
        {"login part 2 of 10,000,000 bytes", [](ScenarioState& s) { s.loginPart2Length = 10'000'000; }, login, 1, inStep, nullptr},
        {"watchdog past the alarm cache", [](ScenarioState& s) { s.loginPart2Length = 0; s.watchdogFirstIndex = 2046; s.alarms[1].valueD = 4242; },
         [] { int v; return ZorClient_WD(&v); }, 0, inStep,
         [] { ZorClient_GetAlarmInfo(2047, &alarm); EXPECT_EQ(alarm.valueD, 4242); }},
        {"watchdog of 5000 records", [](ScenarioState& s) { s.watchdogFirstIndex = 0; s.watchdogCount = 5000; },
         [] { int v; return ZorClient_WD(&v); }, 0, inStep, nullptr},
        {"status part 1 of 3000 bytes", [](ScenarioState& s) { s.watchdogFirstIndex.reset(); s.watchdogCount.reset(); s.statusPart1Length = 3000; },
         [] { return ZorClient_GetCamsStatus(1, &status); }, 1, inStep, nullptr},
        {"status part 2 beyond the module's buffer", [](ScenarioState& s) { s.statusPart1Length.reset(); s.statusPart2.assign(600 * 1024, 1); },
         [] { return module.GetCamsStatus(1, &status); }, 1, inStep, nullptr},
        {"camera name of 200 bytes", [](ScenarioState& s) { s.statusPart2.clear(); s.names[0].assign(200, 'n'); }, readName, 1, inStep,
         [&] { EXPECT_EQ(length, 128); EXPECT_TRUE(intact(name, 128)); }},
        {"protocol event of 600 bytes", [](ScenarioState& s) { s.protocolEvents.push_back(std::string(600, 'e')); },
         [] { return ZorClient_GetProtocolEvent(1, reinterpret_cast<char*>(text.data() + 32)); }, 1, inStep,
         [&] { EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text.data() + 32)), 511u); EXPECT_TRUE(intact(text, 512)); }},
        {"archive picture beyond the buffer", [](ScenarioState& s) { s.archivePictureLength = (1 << 20) + 1000; }, nextFrame, -1, inStep,
         [&] { EXPECT_TRUE(intact(frameA, 1 << 20)); }},
        {"live reply in 48-byte records on a 72-byte connection", [](ScenarioState& s) { s.archivePictureLength = 0; s.liveReplyWord = 0; },
         live, 1, inStep, [] { EXPECT_EQ(count, 2); EXPECT_EQ(live72[1].part6Length, 0); EXPECT_TRUE(IsJpeg(liveOut)); }},
        {"live parts 1, 2, 5 and 6", [](ScenarioState& s) { s.liveReplyWord.reset(); s.liveMarkerLengths = {3, 4, 5, 6}; }, live, 1, inStep,
         [] {
             EXPECT_EQ(live72[0].part1Length, 3); EXPECT_EQ(live72[0].part6Length, 6);
             EXPECT_EQ(std::string(liveOut, liveOut + 7), "MMMMMMM");
             EXPECT_TRUE(IsJpeg(liveOut + 7));
         }},
    };

    // Short time-outs are used only for rows that expect a time-out, and they are restored before
    // the state check. After any row that breaks the stream, the connection is repaired and logged
    // in again. The closing SetExternalEvent_X shows the stream is in step before the next row.
    for (const ServerFaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        server.GetScenario().Change([&](ScenarioState& s) { row.arrange(s); });
        if (row.stateAfter == timedOut) ShortTimeouts();
        EXPECT_EQ(row.call(), row.expected);
        NormalTimeouts();
        EXPECT_EQ(StateOf(1), row.stateAfter);
        if (row.check) row.check();
        if (row.stateAfter != inStep) {
            ZorClient_RepairConnection(1);
            ASSERT_EQ(SettledState(1), zor::kSocketConnected);
            ASSERT_EQ(login(), 1);
        }
        EXPECT_EQ(ZorClient_SetExternalEvent_X(1, 1), 1);
        EXPECT_EQ(StateOf(1), zor::kSocketConnected);
    }
}

// A 1920x1080 picture of about 670 KB: a fine pattern with some noise, so that it does not
// compress far.
std::vector<std::uint8_t> LargeJpeg() {
    // Each byte is its index modulo 251 plus a little noise from a linear congruential generator.
    // A row of 5760 bytes is not a multiple of 251, so the pattern shifts from row to row.
    // Together these keep the JPEG encoder from shrinking the picture far.
    constexpr int kWidth = 1920, kHeight = 1080;
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t noise = 12345;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        noise = noise * 1103515245u + 12345u;
        pixels[k] = static_cast<std::uint8_t>((k % 251) + (noise >> 24) % kLargeJpegNoise);
    }
    return testserver::JpegEncoder().Encode(pixels, kWidth, kHeight, false);
}

// The whole reply, through the protocol client's own time-out: over a link of 20 KiB/s a
// picture of 670 KB comes whole, live and from the archive, though it takes three times the
// time-out; a reply trickled at 100 bytes a second is failed as a silent one is, within
// about two time-outs. Every server has its own connection, so the three run side by side.
TEST_F(AgainstServer, ASlowLinkKeepsItsLargeRepliesWhileATrickleIsFailed) {
    using namespace std::chrono;
    // The size bounds pin the picture near 670 KB, so that at 20 KiB/s the transfer takes about 33
    // s, which is more than three 10-second time-outs.
    const std::vector<std::uint8_t> jpeg = LargeJpeg();
    ASSERT_GT(jpeg.size(), 600'000u);
    ASSERT_LT(jpeg.size(), 750'000u);
    const testsupport::TempFolder folder;
    // The picture goes into a temporary folder, and each server serves its pictures from that
    // folder through jpegFolder.
    testsupport::WriteBytes(folder.File("large.jpg"), std::string(jpeg.begin(), jpeg.end()));

    enum class Read { Live, Archive };
    struct Case {
        const char* name;
        Read read;
        long rate;  // bytes a second the server trickles its replies at
        bool delivered;  // else failed, as a time-out
    };
    const Case cases[] = {
        {"live over 20 KiB/s", Read::Live, 20 * 1024, true},
        {"archive over 20 KiB/s", Read::Archive, 20 * 1024, true},
        {"live trickled at 100 bytes a second", Read::Live, 100, false},
    };
    // The time-out of the protocol, as users have it: the test is about what it lets through.
    zorclient::TServerDM::SetTimeout(seconds(10));
    std::vector<std::unique_ptr<TestVideoServer>> servers;
    std::vector<int> indices;
    // Server k owns only camera k, because each server is built with Options(k, 1). Each server
    // has its own connection. The server's write time-out is raised to 10 s so that the slow
    // replies are not cut off on the server side.
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        testserver::ServerOptions options = Options(static_cast<int>(k), 1);
        options.jpegFolder = folder.Path();
        options.writeTimeout = seconds(10);
        servers.push_back(std::make_unique<TestVideoServer>(options));
        ASSERT_TRUE(servers.back()->Start());
        indices.push_back(Connect(*servers.back()));
    }
    // The archive is opened and found at full speed on every server; its reads go to the
    // server whose camera they select.
    ASSERT_EQ(ZorClient_Arch_Open(0), 1);
    ASSERT_GE(ZorClient_Arch_FindData(0, kStart - 60 * kSecond, true), 0);
    for (std::size_t k = 0; k < std::size(cases); ++k)
        servers[k]->GetScenario().Change([&](ScenarioState& s) { s.trickleBytesPerSecond = cases[k].rate; });

    struct Outcome {
        int result = 0;
        std::vector<std::uint8_t> picture;
        steady_clock::duration took{};
    };
    std::vector<Outcome> outcomes(std::size(cases));
    std::vector<std::thread> readers;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // Each thread writes only outcomes[k] and takes k by value, so the three reads share no
        // output. The threads are joined before any result is read.
        readers.emplace_back([&, k] {
            Outcome& out = outcomes[k];
            const auto start = steady_clock::now();
            if (cases[k].read == Read::Live) {
                zor::TRealCamReqFromServerEX record{};
                record.camera = static_cast<std::int32_t>(k);
                record.extendedMarker = 1;
                int count = 1;
                unsigned char* data = nullptr;
                out.result = ZorClient_GetRealSerialAJPG_Ex(indices[k], &count, &record, &data);
                // The picture is part 3 of the reply. It starts after parts 1 and 2 in the
                // returned data.
                if (out.result > 0 && data && record.part3Length > 0) {
                    const unsigned char* at = data + record.part1Length + record.part2Length;
                    out.picture.assign(at, at + record.part3Length);
                }
            } else {
                // Selecting only camera k sends the read to server k, the only server that has
                // that camera.
                bool flags[2048] = {};
                flags[k] = true;
                std::vector<unsigned char> frameA(1 << 20), frameB(1 << 16);
                int camera = 0, extra = 0;
                int lengthA = static_cast<int>(frameA.size()), lengthB = static_cast<int>(frameB.size());
                double time = kStart - 60 * kSecond;
                out.result = ZorClient_Arch_ReadNextAJPG(0, 0, &camera, flags, &extra, &time, frameB.data(), &lengthB,
                                                         frameA.data(), &lengthA);
                // On success, lengthA holds the size of the picture written to frameA.
                if (out.result > 0) out.picture.assign(frameA.begin(), frameA.begin() + lengthA);
            }
            out.took = steady_clock::now() - start;
        });
    }
    for (std::thread& reader : readers) reader.join();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        // At 100 bytes a second, the 670 KB picture would take close to two hours. The trickled
        // case must fail with -1 and an unreachable-host state well before the 25 s limit.
        const double took = duration<double>(outcomes[k].took).count();
        std::printf("%s: %zu bytes in %.1f s\n", c.name, outcomes[k].picture.size(), took);
        if (c.delivered) {
            EXPECT_GT(outcomes[k].result, 0);
            EXPECT_EQ(StateOf(indices[k]), zor::kSocketConnected);
            EXPECT_TRUE(outcomes[k].picture == jpeg) << outcomes[k].picture.size() << " bytes of " << jpeg.size();
        } else {
            EXPECT_EQ(outcomes[k].result, -1);
            EXPECT_EQ(StateOf(indices[k]), zor::kSocketHostUnreachable);
            // Not scaled: the limit is the protocol's time-out, which a slow machine does not stretch.
            EXPECT_LT(took, 25.0);
        }
    }
}

// The connection goes from refused, through repair, to connected. A dropped connection then gives
// -1 and a network error, and another repair connects again. The server counts 2 accepted
// connections: the refused attempt is not one of them.
TEST_F(AgainstServer, ConnectionStates) {
    TestVideoServer server(Options(0, 4));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.SetRefuseConnections(true));
    const int index = ZorClient_OpenServerEx("", "127.0.0.1", server.Port(), 0, 1, 715);
    ASSERT_EQ(index, 1);
    EXPECT_EQ(SettledState(index), zor::kSocketRefused);

    ASSERT_TRUE(server.SetRefuseConnections(false));
    ZorClient_RepairConnection(index);
    EXPECT_EQ(SettledState(index), zor::kSocketConnected);
    zor::TServerData info;
    EXPECT_EQ(ZorClient_Data(&info, NormalizePassword(kPassword).c_str(), index), 1);

    ASSERT_TRUE(server.DropConnections());
    EXPECT_EQ(ZorClient_SetExternalEvent_X(index, 1), -1);
    EXPECT_EQ(StateOf(index), zor::kSocketNetworkError);
    ZorClient_RepairConnection(index);
    EXPECT_EQ(SettledState(index), zor::kSocketConnected);
    EXPECT_EQ(ZorClient_Data(&info, NormalizePassword(kPassword).c_str(), index), 1);
    EXPECT_EQ(ZorClient_SetExternalEvent_X(index, 1), 1);
    EXPECT_EQ(server.AcceptedConnections(), 2);
}

// Two connections to the same server are logged in. In order, the server records the extended
// login, the plain login, the live request on the extended connection, and the live request on the
// plain one.
TEST_F(AgainstServer, LoginWithWordZeroThen715AndTheRecordSizeFollowsTheWord) {
    TestVideoServer server(Options(0, 4));
    ASSERT_TRUE(server.Start());
    const int extended = Connect(server, 715);
    const int plain = Connect(server, 0);
    unsigned char* data = nullptr;
    for (int index : {extended, plain}) {
        zor::TRealCamReqFromServerEX records[1];
        int count = 1;
        EXPECT_EQ(ZorClient_GetRealSerialAJPG_Ex(index, &count, records, &data), 1);
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header.command, zor::command::kLogin);
    EXPECT_EQ(requests[0].header.protocolWord, 0);
    // The live request carries the connection's word. Word 715 makes a 72-byte record and word 0
    // makes a 48-byte record, so the size follows the word.
    EXPECT_EQ(requests[2].header.protocolWord, 715);
    EXPECT_EQ(requests[2].payload.size(), 72u);
    EXPECT_EQ(requests[3].header.protocolWord, 0);
    EXPECT_EQ(requests[3].payload.size(), 48u);
}

// A burst of large live replies, then small ones: the connection's live-picture buffer gives
// back what the burst needed once the small replies have lasted a while.
TEST_F(AgainstServer, TheLiveBufferGrownForABurstShrinksOnceTheRepliesStaySmall) {
    // With 32 cameras and every camera profile reset to the default, the size of the first
    // record's picture can stand for each picture in the burst.
    TestVideoServer server(Options(0, 32));
    ASSERT_TRUE(server.Start());
    server.GetScenario().Change([](ScenarioState& s) {
        for (auto& profile : s.profiles) profile = testserver::CameraProfile{};
    });
    const int index = Connect(server);
    const auto fetch = [&](int cameras) {
        std::vector<zor::TRealCamReqFromServerEX> records(static_cast<std::size_t>(cameras));
        for (int k = 0; k < cameras; ++k) records[static_cast<std::size_t>(k)].camera = k;
        int count = cameras;
        unsigned char* data = nullptr;
        EXPECT_GT(ZorClient_GetRealSerialAJPG_Ex(index, &count, records.data(), &data), 0);
        EXPECT_EQ(count, cameras);
        return static_cast<std::size_t>(std::max(records[0].part3Length, 0));
    };
    // Reads the capacity of the live-picture buffer held by this connection in the client.
    const auto held = [&] { return zorclient::ConnectedServer(zorclient::Client(), index)->frameData.Capacity(); };
    const std::size_t picture = fetch(32);
    ASSERT_GT(picture, 1000u);
    // After 32 pictures in one reply, the buffer holds at least 32 times one picture. After 20
    // single-picture replies, it must hold less than 4 times one picture.
    EXPECT_GE(held(), 32 * picture);
    for (int k = 0; k < 20; ++k) fetch(1);
    EXPECT_LT(held(), 4 * picture);
}

TEST_F(AgainstServer, ArchiveFramesComeFromTheServerWithTheEarliestOrLatestTime) {
    // The second server's timeline is an eighth of a second later, so no two frames share a time.
    TestVideoServer a(Options(0, 4));
    const testsupport::ManualClock later{kStart + 0.125 * kSecond};
    // Server b owns cameras 4 to 7 and runs on a clock an eighth of a second later.
    TestVideoServer b(Options(4, 4, later));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_EQ(Connect(a), 1);
    ASSERT_EQ(Connect(b), 2);
    // Arch_GetInfo spans both servers: its begin is a's earlier start, kStart - 120 s. Its end is
    // b's later end, kStart + 0.125 s - 0.25 s, which is the kStart + 0.875 * kSecond - kSecond
    // that is checked.
    EXPECT_EQ(ZorClient_Arch_Open(0), 1);
    double begin = 0, end = 0;
    EXPECT_EQ(ZorClient_Arch_GetInfo(0, &begin, &end), 1);
    EXPECT_NEAR(begin, kStart - 120 * kSecond, 1e-9);
    EXPECT_NEAR(end, kStart + 0.875 * kSecond - kSecond, 1e-9);

    bool flags[2048] = {};
    // Camera 0 is on server a and camera 4 is on server b, so each read must pick one of the two
    // servers.
    flags[0] = flags[4] = true;
    std::vector<unsigned char> frameA(1 << 20), frameB(1 << 16);
    int camera = 0, extra = 0;
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        ASSERT_GE(ZorClient_Arch_FindData(0, kStart - 60 * kSecond, forward), 0);
        double time = kStart - 60 * kSecond;
        // The last time each server reported with a frame; a read goes to the server whose
        // time is the earliest (forward) or the latest (backward).
        std::map<TestVideoServer*, double> last;
        std::set<int> cameras;
        for (int k = 0; k < 10; ++k) {
            const std::size_t before = a.Requests().size();
            int lengthA = static_cast<int>(frameA.size()), lengthB = static_cast<int>(frameB.size());
            ASSERT_EQ((forward ? ZorClient_Arch_ReadNextAJPG : ZorClient_Arch_ReadPrevAJPG)(
                          0, 0, &camera, flags, &extra, &time, frameB.data(), &lengthB, frameA.data(), &lengthA),
                      1);
            // A read that added a request to a's record went to a. Otherwise it went to b.
            TestVideoServer* chosen = a.Requests().size() > before ? &a : &b;
            TestVideoServer* other = chosen == &a ? &b : &a;
            if (last.count(chosen) && last.count(other)) {
                if (forward) EXPECT_LE(last[chosen], last[other]);
                else EXPECT_GE(last[chosen], last[other]);
            }
            last[chosen] = time;
            cameras.insert(camera);
            // The camera returned must belong to the chosen server: cameras below 4 to a, the rest
            // to b.
            EXPECT_EQ(camera < 4 ? &a : &b, chosen);
        }
        // Within ten reads in each direction, both selected cameras must appear.
        EXPECT_EQ(cameras, (std::set<int>{0, 4}));
    }
}

}  // namespace
