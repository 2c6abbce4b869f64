// Every client function against a scripted server: the request's command, fields and
// payload as the server received them, and the reply parsed into the caller's buffers.
#include <array>
#include <cstring>

#include "ClientFixture.h"
#include "common/TimeHelpers.h"

namespace {

// Builds the wire bytes of one alarm record with only the state and valueD set. The watchdog rows
// send two of these after the reply header, and the test expects the second one to be what camera
// 12 reports later.
Bytes AlarmBytes(std::uint8_t state, std::int32_t valueD) {
    zor::TCamAlarmData alarm;
    alarm.alarmState = state;
    alarm.valueD = valueD;
    return RecordBytes(alarm);
}

// Builds a live-picture reply record with a fixed 352x288 size and time 45000.5. frameId is the
// camera plus 100, so camera 11 gives the 111 that is checked later. The part lengths say how many
// data bytes follow the records for this camera. For example, live1's 2 + 4 + 3 adds nine bytes.
zor::TRealCamReqFromServerEX LiveReply(int camera, int part1, int part3, int part4, int part6 = 0) {
    zor::TRealCamReqFromServerEX record;
    record.camera = camera;
    record.width = 352;
    record.height = 288;
    record.part1Length = part1;
    record.part3Length = part3;
    record.part4Length = part4;
    record.part6Length = part6;
    record.time = 45000.5;
    record.frameId = camera + 100;
    return record;
}

// Serialises only the base part of an extended record by casting it to the base type. This lets a
// reply carry 48-byte records, as two of them make up the 96 bytes that the GetRealSerialAJPG row
// expects.
Bytes Base(const zor::TRealCamReqFromServerEX& record) {
    return RecordBytes(static_cast<const zor::TRealCamReqFromServer&>(record));
}

// What the calls fill in, looked at by the rows' checks.
struct Outputs {
    zor::TServerData info;
    // Starts at -9 so that a call which writes 0 can be told apart from one that writes nothing.
    int value = -9;
    zor::TCamAlarmData alarm;
    zor::TRealCamReqFromServer live48[2];
    zor::TRealCamReqFromServerEX live72[2];
    // Holds the data bytes of two live records, which GetRealSerialAJPG copies back to back.
    std::vector<unsigned char> liveData = std::vector<unsigned char>(2 * kLiveDataBytesPerRecord);
    // GetRealSerialAJPG_Ex sets this to where the reply's data bytes start. The checks only read
    // through it.
    unsigned char* liveOut = nullptr;
    int count = 0;
    zor::TCamStatusData status;
    // Receives the optional second part of a GetCamsStatus reply. When no buffer is passed, that
    // part is not kept.
    std::vector<unsigned char> second = std::vector<unsigned char>(kCamsStatusSecondPartBytes);
    char text[512]{};
    unsigned short minutes[4]{};
    unsigned char buffer[1024]{};
    int length = 0;
    unsigned char b1[8]{}, b2[8]{}, b3[8]{};
    // These start at 8, the capacity of b1..b3. ReadShedule overwrites them with the lengths it
    // received.
    int l1 = 8, l2 = 8, l3 = 8;
    char t1[8]{}, t2[8]{}, t3[8]{};
    double begin = 0, end = 0;
    int camera = 0, extra = 0;
    double time = 0;
    unsigned char frameA[64]{}, frameB[64]{};
    int lengthA = 0, lengthB = 0;
    // Per-camera selection flags for archive reads, indexed by camera number.
    bool flags[2048]{};
};

// One client function under test: what is called, what it must return, the command it must send,
// and checks on the request and on the outputs.
struct FunctionRow {
    const char* name;
    std::uint16_t command;            // 0: nothing goes out
    ScriptedPeer::Responder answer;   // empty: the bare header
    std::function<int()> call;
    int expected;
    std::function<void(const PeerRequest&)> request;
    std::function<void()> outputs;
    // 715 matches the word the connection was opened with. The login row sets 0, because a login
    // goes out with word zero.
    std::uint16_t word = 715;  // the request's protocol word
};

// Logs in once to a single server holding cameras 10..13, then runs every row in order on that one
// connection. Later rows rely on state left by earlier ones. The alarms from the watchdog replies
// are read without a request, and the archive position set by FindData is used by the frame reads.
TEST_F(ClientTest, EveryClientFunctionSendsItsFieldsAndReadsItsReply) {
    ScriptedPeer peer;
    peer.SetResponder(WithLogin(10, 13, BareAnswer));
    const int s = OpenAndLogin(peer, 715);
    // The first server opened is number 1, which is the server argument every row passes.
    ASSERT_EQ(s, 1);

    // The storage is static so that the capture-less row lambdas can reach it. It is reset at the
    // start of each run by assigning a fresh value.
    static Outputs o;
    o = Outputs{};
    // Lower bound for the time the client stamps at +16 in the Data and AvtoDetect requests.
    const double before = NowAsOleDate();
    const unsigned char tele[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // AvtoDetect sends these little-endian: 0x01020304 becomes 4,3,2,1 and -2 becomes FE FF FF FF.
    const int words[2] = {0x01020304, -2};

    // live3 carries 3 bytes in part 3 and 2 in part 6, and live4 carries 1 byte in part 1.
    // Together they give the six data bytes of the extended row.
    const auto live1 = LiveReply(10, 2, 4, 3);
    const auto live2 = LiveReply(11, 0, 5, 0);
    const auto live3 = LiveReply(10, 0, 3, 0, 2);
    const auto live4 = LiveReply(11, 1, 0, 0, 0);

    const std::vector<FunctionRow> rows = {
        {"Data", zor::command::kLogin,
         Answer([](auto& h) { h.at24 = 152; h.at28 = 7; h.at32 = 5; }, {ServerDataBytes(10, 13), Filled(5, 0)}),
         [] { return ZorClient_Data(&o.info, "abcdefgh", 1); }, 7,
         [&](const PeerRequest& r) {
             // The access code travels in the 8-byte access field of the login. The reply's at28
             // of 7 is the result. The five bytes counted by at32 are Filled(5, 0), that is 0..4,
             // and they become rights, so rights[1] is 1. cameraCount 4 follows from the range
             // 10..13.
             EXPECT_EQ(std::string(r.header.accessCode.data(), 8), "abcdefgh");
             EXPECT_GE(r.header.at16, before);
             EXPECT_EQ(r.header.at52, 0);
         },
         [] { EXPECT_EQ(o.info.firstCamera, 10); EXPECT_EQ(o.info.lastCamera, 13); EXPECT_EQ(o.info.cameraCount, 4); EXPECT_EQ(o.info.rights[1], 1); },
         0},
        {"WDOfServer", zor::command::kWatchdog,
         Answer([](auto& h) { h.at12 = 11; h.at52 = 2; }, {AlarmBytes(1, 5), AlarmBytes(0, 66)}),
         [] { return ZorClient_WDOfServer(1, &o.value); }, 0, nullptr,
         [] {
             EXPECT_EQ(o.value, 0);
             // With at12 = 11 and two records, the first record belongs to camera 11 and the
             // second to camera 12. GetAlarmInfo(12) is therefore served from stored data. Later
             // rows rely on the same mapping: GetDMCamStatus gives 1 for camera 11 and 0 for
             // camera 12, so the combined result is 10.
             EXPECT_EQ(ZorClient_GetAlarmInfo(12, &o.alarm), 1);
             EXPECT_EQ(o.alarm.valueD, 66);
         }},
        {"WD", zor::command::kWatchdog,
         Answer([](auto& h) { h.at12 = 11; h.at52 = 2; }, {AlarmBytes(1, 5), AlarmBytes(0, 77)}),
         [] { return ZorClient_WD(&o.value); }, 0, nullptr,
         [] { EXPECT_EQ(o.value, 0); }},
        {"GetAlarmInfo", 0, nullptr, [] { return ZorClient_GetAlarmInfo(12, &o.alarm); }, 1, nullptr,
         [] { EXPECT_EQ(o.alarm.valueD, 77); }},
        {"GetDMCamStatus", 0, nullptr, [] { return ZorClient_GetDMCamStatus(11) * 10 + ZorClient_GetDMCamStatus(12); }, 10, nullptr, nullptr},
        {"OperatorAns", zor::command::kOperatorAnswer, nullptr, [] { return ZorClient_OperatorAns("opername", true, 5); }, 0,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(r.header.at28, 5); EXPECT_EQ(std::string(r.header.accessCode.data(), 8), "opername"); }, nullptr},
        {"SetExternalEvent", zor::command::kExternalEvent, Answer([](auto& h) { h.at24 = 1; }),
         [] { return ZorClient_SetExternalEvent(11, true, false, 3, 4); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 11); EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(r.header.at28, 0); EXPECT_EQ(r.header.at32, 3); EXPECT_EQ(r.header.at36, 4); }, nullptr},
        {"SetExternalEvent_X", zor::command::kExternalEventX, nullptr, [] { return ZorClient_SetExternalEvent_X(1, 9); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(r.header.at28, 9); }, nullptr},
        {"SetDMCamStatus", zor::command::kAlarmState, nullptr, [] { return ZorClient_SetDMCamStatus(12, true); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 12); EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(r.header.at16, 0.0); }, nullptr},
        {"SetPointOfInterest", zor::command::kPointOfInterest, Answer([](auto& h) { h.at24 = 2; }),
         [] { return ZorClient_SetPointOfInterest(11, 5, 6); }, 2,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 11); EXPECT_EQ(r.header.at28, 5); EXPECT_EQ(r.header.at32, 6); }, nullptr},
        {"SetOperator", zor::command::kOperator, nullptr, [] { return ZorClient_SetOperator(11, 7, 8); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 11); EXPECT_EQ(r.header.at28, 7); EXPECT_EQ(r.header.at32, 8); }, nullptr},
        {"Action", zor::command::kAction, nullptr, [] { return ZorClient_Action(1, 42); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 42); }, nullptr},
        {"SetFastDigitCam", zor::command::kFastDigitalCamera, nullptr, [] { return ZorClient_SetFastDigitCam(13); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 13); }, nullptr},
        {"GetRealSerialAJPG", zor::command::kLivePictures,
         Answer([](auto& h) { h.at12 = 2; h.at24 = 96; },
                {Base(live1), Base(live2), Filled(2, 1), Filled(4, 10), Filled(3, 20), Filled(5, 30)}),
         [] {
             // The caller's records go out as given. The payload checks show camera at offset 0
             // and width at offset 4, and that the second record starts at byte 48.
             o.live48[0].camera = 10; o.live48[0].width = 3840; o.live48[1].camera = 11;
             o.count = 2;
             return ZorClient_GetRealSerialAJPG(1, &o.count, o.live48, o.liveData.data());
         }, 1,
         [](const PeerRequest& r) {
             // at12 is the record count and at24 the payload size: 2 × 48 = 96.
             EXPECT_EQ(r.header.at12, 2); EXPECT_EQ(r.header.at24, 96); EXPECT_EQ(r.header.at28, 3);
             ASSERT_EQ(r.payload.size(), 96u);
             EXPECT_EQ(zor::ReadLE<std::int32_t>(&r.payload[0]), 10);
             EXPECT_EQ(zor::ReadLE<std::int32_t>(&r.payload[4]), 3840);
             EXPECT_EQ(zor::ReadLE<std::int32_t>(&r.payload[48]), 11);
         },
         [] {
             // The records are overwritten by the reply, so camera 11 gets frameId 111. liveData
             // holds 2+4+3 bytes from live1 and then 5 bytes from live2, 14 in all.
             EXPECT_EQ(o.count, 2);
             EXPECT_EQ(o.live48[0].part3Length, 4); EXPECT_EQ(o.live48[1].frameId, 111);
             EXPECT_EQ(Bytes(o.liveData.begin(), o.liveData.begin() + 14), Concat({Filled(2, 1), Filled(4, 10), Filled(3, 20), Filled(5, 30)}));
         },
         0},
        {"GetRealSerialAJPG_Ex", zor::command::kLivePictures,
         Answer([](auto& h) { h.protocolWord = 715; h.at12 = 2; h.at24 = 144; h.at52 = 4; },
                {RecordBytes(live3), RecordBytes(live4), Filled(3, 40), Filled(2, 50), Filled(1, 60)}),
         [] {
             // The extended marker lands at byte 48 of the first 72-byte record, and the second
             // record begins at byte 72. Two records make 144 bytes.
             o.live72[0].camera = 10; o.live72[0].extendedMarker = 1; o.live72[1].camera = 11;
             o.count = 2;
             return ZorClient_GetRealSerialAJPG_Ex(1, &o.count, o.live72, &o.liveOut);
         }, 5,
         [](const PeerRequest& r) {
             EXPECT_EQ(r.header.protocolWord, 715); EXPECT_EQ(r.header.at24, 144);
             ASSERT_EQ(r.payload.size(), 144u);
             EXPECT_EQ(zor::ReadLE<std::uint16_t>(&r.payload[48]), 1);
             EXPECT_EQ(zor::ReadLE<std::int32_t>(&r.payload[72]), 11);
         },
         [] {
             // liveOut points at live3's 3 + 2 bytes followed by live4's 1 byte.
             EXPECT_EQ(o.count, 2); EXPECT_EQ(o.live72[0].part6Length, 2);
             ASSERT_NE(o.liveOut, nullptr);
             EXPECT_EQ(Bytes(o.liveOut, o.liveOut + 6), Concat({Filled(3, 40), Filled(2, 50), Filled(1, 60)}));
         }},
        {"GetRealSerialAJPG_Ex, reply below 702", zor::command::kLivePictures,
         Answer([](auto& h) { h.protocolWord = 0; h.at12 = 1; h.at24 = 48; h.at52 = 4; }, {Base(live2), Filled(5, 70)}),
         [] {
             // The reply's word is 0 and it holds one 48-byte record, so the client reads it as a
             // base record. The part6Length preset to 9 is cleared to 0, and count drops from 2 to
             // 1.
             o.live72[0] = zor::TRealCamReqFromServerEX{}; o.live72[0].part6Length = 9;
             o.count = 2;
             return ZorClient_GetRealSerialAJPG_Ex(1, &o.count, o.live72, &o.liveOut);
         }, 1, nullptr,
         [] {
             EXPECT_EQ(o.count, 1); EXPECT_EQ(o.live72[0].camera, 11); EXPECT_EQ(o.live72[0].part6Length, 0);
             EXPECT_EQ(Bytes(o.liveOut, o.liveOut + 5), Filled(5, 70));
         }},
        {"GetCamsStatus", zor::command::kCameraStatus, Answer([](auto& h) { h.at24 = 24; h.at36 = 3; }, {Filled(24, 1), Filled(3, 0)}),
         [] { return ZorClient_GetCamsStatus(1, &o.status); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 0); EXPECT_EQ(r.header.at16, 0.0); },
         [] { EXPECT_EQ(o.status.entries[0].byte0, 1); EXPECT_EQ(o.status.entries[1].byte11, 24); EXPECT_EQ(o.status.entries[2].byte0, 0); }},
        {"GetCamsStatus, second part kept", zor::command::kCameraStatus, Answer([](auto& h) { h.at24 = 12; h.at36 = 3; }, {Filled(12, 5), Filled(3, 90)}),
         [] { return ZorClient_GetCamsStatus(1, &o.status, o.second.data()); }, 1, nullptr,
         [] { EXPECT_EQ(o.status.entries[0].byte0, 5); EXPECT_EQ(o.second[2], 92); }},
        {"GetProtocolEvent", zor::command::kProtocolEvent, Answer([](auto& h) { h.at24 = 5; h.at28 = 3; }, {TextBytes("hello")}),
         [] { std::memset(o.text, 'x', sizeof o.text); return ZorClient_GetProtocolEvent(1, o.text); }, 3, nullptr,
         [] { EXPECT_STREQ(o.text, "hello"); }},
        {"ReadIndexDia", zor::command::kArchiveIndex, Answer([](auto& h) { h.at24 = 8; h.at32 = 77; }, {Bytes{1, 0, 2, 0, 0, 1, 255, 255}}),
         [] { return ZorClient_ReadIndexDia(1, 10, 13, 2.5, 1.5, o.minutes, 4); }, 77,
         [](const PeerRequest& r) {
             // at28 is the output count of 4 and at32/at36 are the camera range 10..13. The fourth
             // argument, 2.5, goes to +64 and the fifth, 1.5, goes to +56.
             EXPECT_EQ(r.header.at24, 0); EXPECT_EQ(r.header.at28, 4); EXPECT_EQ(r.header.at32, 10); EXPECT_EQ(r.header.at36, 13);
             EXPECT_EQ(r.header.at56, 1.5); EXPECT_EQ(r.header.at64, 2.5);
         },
         [] { EXPECT_EQ(o.minutes[0], 1); EXPECT_EQ(o.minutes[2], 256); EXPECT_EQ(o.minutes[3], 65535); }},
        {"ProtocolItemCount", zor::command::kProtocolItemCount, Answer([](auto& h) { h.at24 = 12; }),
         [] { return ZorClient_ProtocolItemCount(1); }, 12, nullptr, nullptr},
        {"ProtocolGetStartItem", zor::command::kProtocolStartItem, Answer([](auto& h) { h.at24 = 3; }),
         [] { return ZorClient_ProtocolGetStartItem(1); }, 3, nullptr, nullptr},
        {"ProtocolRead", zor::command::kProtocolRead, Answer([](auto& h) { h.at24 = 4; h.at28 = 1; }, {Filled(4, 7)}),
         [] { int item = 5; return ZorClient_ProtocolRead(1, &item, o.buffer, 16); }, 4,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 5); },
         [] { EXPECT_EQ(o.buffer[3], 10); }},
        {"BeginCamSet", zor::command::kBeginCameraSettings, Answer([](auto& h) { h.at24 = 1; }),
         [] { return ZorClient_BeginCamSet(1); }, 1, nullptr, nullptr},
        {"EndCamSet, refused", zor::command::kEndCameraSettings, nullptr, [] { return ZorClient_EndCamSet(1); }, -1, nullptr, nullptr},
        {"GetRunConfig", zor::command::kRunningConfig, Answer([](auto& h) { h.at24 = 4; }, {TextBytes("conf")}),
         [] { return ZorClient_GetRunConfig(1, o.text, 32); }, 4, nullptr, [] { EXPECT_STREQ(o.text, "conf"); }},
        {"ReadConfig", zor::command::kReadConfig, Answer([](auto& h) { h.at24 = 3; }, {TextBytes("abc")}),
         [] { return ZorClient_ReadConfig(1, "name", 4, o.buffer, 16); }, 3,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 4); EXPECT_EQ(r.payload, TextBytes("name")); },
         [] { EXPECT_EQ(o.buffer[2], 'c'); }},
        {"ReadMask", zor::command::kReadMask, Answer([](auto& h) { h.at24 = 2; }, {TextBytes("mk")}),
         [] { return ZorClient_ReadMask(1, "mask", 4, o.buffer, 16); }, 2,
         [](const PeerRequest& r) { EXPECT_EQ(r.payload, TextBytes("mask")); }, nullptr},
        {"WriteConfig", zor::command::kWriteConfig, nullptr, [] { return ZorClient_WriteConfig(1, "name", 4, "data!", 5); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 4); EXPECT_EQ(r.header.at28, 5); EXPECT_EQ(r.payload, TextBytes("namedata!")); EXPECT_EQ(r.header.totalLength, 89u); }, nullptr},
        {"WriteMask", zor::command::kWriteMask, nullptr, [] { return ZorClient_WriteMask(1, "m", 1, "xy", 2); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.payload, TextBytes("mxy")); }, nullptr},
        {"WriteCamProgram", zor::command::kWriteCameraProgram, nullptr, [] { return ZorClient_WriteCamProgram(1, "p", 1, "z", 1); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.payload, TextBytes("pz")); }, nullptr},
        {"ReadCamProgram", zor::command::kReadCameraProgram, Answer([](auto& h) { h.at24 = 6; }, {Filled(6, 1)}),
         [] { o.length = 16; return ZorClient_ReadCamProgram(1, "prog", 4, o.buffer, &o.length); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.payload, TextBytes("prog")); }, [] { EXPECT_EQ(o.length, 6); }},
        {"ReadCamCruise", zor::command::kReadCruise, Answer([](auto& h) { h.at24 = 2; }, {Filled(2, 1)}),
         [] { o.length = 16; return ZorClient_ReadCamCruise(11, o.buffer, &o.length); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 11); }, [] { EXPECT_EQ(o.length, 2); }},
        {"WriteCamCruiseCurrent", zor::command::kCurrentCruise, nullptr, [] { return ZorClient_WriteCamCruiseCurrent(11, 4); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 11); EXPECT_EQ(r.header.at24, 5); }, nullptr},
        {"DeleteConfig", zor::command::kDeleteConfig, nullptr, [] { return ZorClient_DeleteConfig(1, "gone", 4); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at24, 4); EXPECT_EQ(r.payload, TextBytes("gone")); }, nullptr},
        {"WriteCamParamToCurrentConfig", zor::command::kWriteCameraParams, nullptr,
         [] { return ZorClient_WriteCamParamToCurrentConfig(1, 12, "params", 6); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 12); EXPECT_EQ(r.header.at24, 6); EXPECT_EQ(r.payload, TextBytes("params")); }, nullptr},
        {"ReadCamCurrentParam", zor::command::kReadCameraParams, Answer([](auto& h) { h.at12 = 12; h.at24 = 708; }, {Filled(708, 0)}),
         [] { return ZorClient_ReadCamCurrentParam(1, 12, o.buffer, 708); }, 708,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 12); EXPECT_EQ(r.header.at24, 708); }, nullptr},
        {"ReadCamName", zor::command::kCameraName, Answer([](auto& h) { h.at12 = 11; h.at24 = 6; }, {TextBytes("Camera")}),
         [] { o.length = 128; return ZorClient_ReadCamName(1, 11, o.buffer, &o.length); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 11); EXPECT_EQ(r.header.at16, 0.0); },
         [] { EXPECT_EQ(o.length, 6); EXPECT_EQ(std::string(o.buffer, o.buffer + 6), "Camera"); }},
        {"ReadShedule", zor::command::kReadSchedule,
         Answer([](auto& h) { h.at24 = 2; h.at28 = 0; h.at32 = 3; h.at36 = 4; h.at40 = 0; h.at44 = 2; },
                {Filled(2, 1), Filled(3, 5), TextBytes("text"), TextBytes("ab")}),
         [] {
             // Three binary parts and three texts are read from one reply. Their lengths come from
             // at24..at44 in that order, and the parts follow one another in the payload.
             return ZorClient_ReadShedule(1, o.b1, &o.l1, o.b2, &o.l2, o.b3, &o.l3, o.t1, 8, o.t2, 8, o.t3, 8);
         }, 1, nullptr,
         [] {
             // The binary lengths are 2, 0 and 3, so b3 receives Filled(3, 5), that is 5,6,7. The
             // text lengths are 4, 0 and 2, giving "text", an empty string and "ab", each
             // terminated.
             EXPECT_EQ(o.l1, 2); EXPECT_EQ(o.l2, 0); EXPECT_EQ(o.l3, 3); EXPECT_EQ(o.b3[2], 7);
             EXPECT_STREQ(o.t1, "text"); EXPECT_STREQ(o.t2, ""); EXPECT_STREQ(o.t3, "ab");
         }},
        {"WriteShedule", zor::command::kWriteSchedule, nullptr,
         [] { return ZorClient_WriteShedule(1, "a", 1, "bc", 2, nullptr, 0, "def", 3, "", 0, "g", 1); }, 1,
         [](const PeerRequest& r) {
             // Each length goes to its own field. The payload is all six parts joined,
             // "a"+"bc"+""+"def"+""+"g". The null pointer with length 0 adds nothing.
             EXPECT_EQ(r.header.at24, 1); EXPECT_EQ(r.header.at28, 2); EXPECT_EQ(r.header.at32, 0);
             EXPECT_EQ(r.header.at36, 3); EXPECT_EQ(r.header.at40, 0); EXPECT_EQ(r.header.at44, 1);
             EXPECT_EQ(r.payload, TextBytes("abcdefg"));
         }, nullptr},
        {"Arch_Open", 0x0110, Answer([](auto& h) { h.at24 = 1; }), [] { return ZorClient_Arch_Open(0); }, 1, nullptr, nullptr},
        {"Arch_Close", 0x061F, nullptr, [] { return ZorClient_Arch_Close(3); }, 1, nullptr, nullptr},
        {"Arch_GetInfo", 0x0111, Answer([](auto& h) { h.at56 = 100.5; h.at64 = 200.5; }),
         [] { return ZorClient_Arch_GetInfo(0, &o.begin, &o.end); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at56, 99999.0); EXPECT_EQ(r.header.at64, 0.0); },
         [] { EXPECT_EQ(o.begin, 100.5); EXPECT_EQ(o.end, 200.5); }},
        {"Arch_FindData", 0x0112, Answer([](auto& h) { h.at16 = 150.25; h.at24 = 1; }),
         [] { return ZorClient_Arch_FindData(0, 150.0, true); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at16, 150.0); EXPECT_EQ(r.header.at28, 1); },
         [] { EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 150.25); }},
        {"Arch_ReadNextAJPG", 0x0123,
         Answer([](auto& h) { h.at16 = 150.5; h.at24 = 1; h.at32 = 12; h.at36 = 77; h.at40 = 3; h.at44 = 5; }, {Filled(5, 1), Filled(3, 9)}),
         [] {
             // Only cameras 11 and 12 are selected. lengthB and lengthA go out as capacities and
             // come back as the received lengths.
             o.flags[11] = o.flags[12] = true;
             o.camera = 0; o.extra = 5631; o.time = 150.25; o.lengthA = 64; o.lengthB = 32;
             return ZorClient_Arch_ReadNextAJPG(0, 1000, &o.camera, o.flags, &o.extra, &o.time, o.frameB, &o.lengthB, o.frameA, &o.lengthA);
         }, 1,
         [](const PeerRequest& r) {
             // at24 4 is the size of the flag payload. The payload holds one byte per camera of
             // this server, 10..13, so the selection 11 and 12 gives 0,1,1,0. extra 5631 goes out
             // at +36, and the capacities go out at +40 (B) and +44 (A).
             EXPECT_EQ(r.header.at16, 150.25); EXPECT_EQ(r.header.at24, 4); EXPECT_EQ(r.header.at28, 1000);
             EXPECT_EQ(r.header.at36, 5631); EXPECT_EQ(r.header.at40, 32); EXPECT_EQ(r.header.at44, 64);
             EXPECT_EQ(r.payload, (Bytes{0, 1, 1, 0}));
         },
         [] {
             // The reply's data holds A's 5 bytes (1..5) and then B's 3 bytes (9..11), matching
             // the lengths at44 and at40. Camera, extra and time come from +32, +36 and +16. The
             // position stays at 150.25.
             EXPECT_EQ(o.lengthA, 5); EXPECT_EQ(o.lengthB, 3); EXPECT_EQ(o.frameA[4], 5); EXPECT_EQ(o.frameB[0], 9);
             EXPECT_EQ(o.time, 150.5); EXPECT_EQ(o.camera, 12); EXPECT_EQ(o.extra, 77);
             EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 150.25);
         }},
        {"Arch_ReadPrevAJPG, no frame", 0x0124, Answer([](auto& h) { h.at16 = 150.0; h.at24 = 0; }),
         [] {
             // This reply has at24 0, so no frame comes back. Both lengths become 0 and time is
             // left at 150.5, but the position moves to 150.5.
             o.lengthA = 64; o.lengthB = 32;
             return ZorClient_Arch_ReadPrevAJPG(0, 1000, &o.camera, o.flags, &o.extra, &o.time, o.frameB, &o.lengthB, o.frameA, &o.lengthA);
         }, 1, nullptr,
         [] { EXPECT_EQ(o.lengthA, 0); EXPECT_EQ(o.lengthB, 0); EXPECT_EQ(o.time, 150.5); EXPECT_EQ(ZorClient_Arch_GetCurrent(0), 150.5); }},
        {"Arch_ReadNextAJPG, no server with data left", 0, nullptr,
         [] { return ZorClient_Arch_ReadNextAJPG(0, 1000, &o.camera, o.flags, &o.extra, &o.time, o.frameB, &o.lengthB, o.frameA, &o.lengthA); },
         -1, nullptr, nullptr},
        {"ZorCamTele", zor::command::kTelemetry, Answer([](auto& h) { h.at12 = 11; h.at28 = 1; }),
         [&] { return ZorClient_ZorCamTele(1, 11, 7, tele); }, 1,
         [&](const PeerRequest& r) {
             // at24 is the size of the 16-byte telemetry payload and at28 carries the 7.
             EXPECT_EQ(r.header.at12, 11); EXPECT_EQ(r.header.at24, 16); EXPECT_EQ(r.header.at28, 7);
             EXPECT_EQ(r.payload, Bytes(tele, tele + 16));
         }, nullptr},
        {"ExtPultSwitchCam", zor::command::kDeskSwitch, Answer([](auto& h) { h.at28 = 1; }),
         [] { return ZorClient_ExtPultSwitchCam(1, 12); }, 1,
         [](const PeerRequest& r) { EXPECT_EQ(r.header.at12, 12); EXPECT_EQ(r.header.at24, 16); EXPECT_EQ(r.header.totalLength, 80u); }, nullptr},
        {"AvtoDetect", zor::command::kDetectorData, nullptr, [&] { return ZorClient_AvtoDetect("det", 3, words, 2, 11); }, 1,
         [&](const PeerRequest& r) {
             // at24 is the length of the name "det" and at28 the word count of 2. The payload is
             // the name followed by the words.
             EXPECT_EQ(r.header.at12, 11); EXPECT_GE(r.header.at16, before); EXPECT_EQ(r.header.at24, 3); EXPECT_EQ(r.header.at28, 2);
             EXPECT_EQ(r.payload, (Bytes{'d', 'e', 't', 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF}));
         }, nullptr},
    };

    for (const FunctionRow& row : rows) {
        SCOPED_TRACE(row.name);
        peer.ClearRequests();
        // A row with no answer gets a bare reply header.
        const ScriptedPeer::Responder answer = row.answer ? row.answer : ScriptedPeer::Responder(BareAnswer);
        // The login row's own answer is the login reply. Every other answer is wrapped so that a
        // login still gets the range 10..13.
        peer.SetResponder(row.command == zor::command::kLogin ? answer : WithLogin(10, 13, answer));
        EXPECT_EQ(row.call(), row.expected);
        const std::vector<PeerRequest> requests = peer.Requests();
        // Rows with command 0 must be served from state the client already holds.
        if (row.command == 0) {
            EXPECT_TRUE(requests.empty());
        } else {
            // Each call sends exactly one request.
            ASSERT_EQ(requests.size(), 1u);
            const PeerRequest& r = requests.front();
            EXPECT_EQ(r.header.magic, zor::kPacketMagic);
            EXPECT_EQ(r.header.command, row.command);
            // For example, WriteConfig's 9 payload bytes give 89, so the header is 80 bytes.
            // ExtPultSwitchCam sends the header alone.
            EXPECT_EQ(r.header.totalLength, zor::kHeaderSize + r.payload.size());
            EXPECT_EQ(r.header.protocolWord, row.word);
            if (row.request) row.request(r);
            // No command names these; a value left from an earlier reply (the watchdog's +52)
            // would reach a server that reads it as the client's kind.
            EXPECT_EQ(r.header.at48, 0);
            EXPECT_EQ(r.header.at52, 0);
            // Only the login and the operator answer carry text in the access field. Every other
            // request must leave it zeroed.
            if (row.command != zor::command::kLogin && row.command != zor::command::kOperatorAnswer) {
                EXPECT_EQ(r.header.accessCode, (std::array<char, 8>{}));
            }
        }
        if (row.outputs) row.outputs();
        // Even refused or empty results, such as EndCamSet's -1, must leave the connection up.
        EXPECT_EQ(StateOf(s), zor::kSocketConnected);
    }
}

}  // namespace
