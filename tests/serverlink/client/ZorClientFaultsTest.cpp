// What a misbehaving server does to each client function: the result the function gives,
// the connection either still in step or broken off (state 2 or 5) and then repaired, and
// nothing written outside the caller's buffers.
#include <array>
#include <cstring>
#include <memory>

#include "ClientFixture.h"

namespace {

// Fills the guard bytes; any write outside the caller's room changes at least one of them.
constexpr std::uint8_t kCanary = 0xCD;
// 100 MiB, used as a length that no answer actually carries; the client must reject it without
// trying to read that much.
constexpr int kAbsurd = 100 * 1024 * 1024;

// A buffer with guard bytes on both sides of the room the caller gives.
struct Guarded {
    // 32 guard bytes on each side: for a room of 16 the vector holds 80 bytes, the caller writes
    // at 32..47, and 0..31 and 48..79 must stay kCanary.
    explicit Guarded(std::size_t room) : bytes(room + 64, kCanary), room(room) {}
    unsigned char* data() { return bytes.data() + 32; }
    // Checks both guards in one pass, byte k of the front and byte k after the room.
    bool GuardsIntact() const {
        for (std::size_t k = 0; k < 32; ++k)
            if (bytes[k] != kCanary || bytes[32 + room + k] != kCanary) return false;
        return true;
    }
    std::vector<unsigned char> bytes;
    std::size_t room;
};

// One scripted fault: the request command that gets the faulty answer, the call that sends it, the
// result and state expected afterwards, and an optional check of what the call wrote.
struct FaultRow {
    const char* name;
    std::uint16_t command;
    ScriptedPeer::Responder answer;
    std::function<int()> call;
    int expected;
    int stateAfter;                    // 3: still in step; otherwise broken off
    std::function<void()> check;
};

class FaultTest : public ClientTest {};

// Runs every row on one connection, in order: the row's answer is installed, the call is checked,
// a broken connection is repaired and logged in again, and a follow-up exchange then shows the
// stream is still in step.
TEST_F(FaultTest, EveryFaultGivesItsResultAndLeavesTheStreamInStepOrBrokenOff) {
    ScriptedPeer peer;
    peer.SetResponder(WithLogin(10, 13, BareAnswer));
    const int s = OpenAndLogin(peer);

    // Static so that the rows' lambdas, which capture nothing, can use them; they keep their
    // values from row to row.
    static Guarded name(128), text(512), status(zor::kCamStatusDataSize), minutes(8), frameA(16), frameB(16),
        live(kLiveDataBytesPerRecord);
    static zor::TServerData info;
    static zor::TCamStatusData statusRecord;
    static zor::TRealCamReqFromServerEX records72[2];
    static zor::TRealCamReqFromServer records48[1];
    // Set by the live-picture calls to point at the picture bytes they return.
    static unsigned char* liveOut = nullptr;
    static int length = 0, count = 0, camera = 0, extra = 0, lengthA = 0, lengthB = 0;
    static double time = 0;
    static bool flags[2048] = {};
    static zor::TCamAlarmData alarm;

    // Builds the 72-byte live record of the extended form, with only the camera and the length of
    // its third part set.
    const auto liveRecord = [](int camera, int part3) {
        zor::TRealCamReqFromServerEX record;
        record.camera = camera;
        record.part3Length = part3;
        return RecordBytes(record);
    };
    // length is reset to the buffer's 128 before every call, since the client writes the length it
    // used back into it.
    const auto readName = [] { length = 128; return ZorClient_ReadCamName(1, 11, name.data(), &length); };
    const auto readNext = [] {
        lengthA = 16; lengthB = 16; time = 0;
        flags[10] = true;  // one of the server's cameras, so that the read goes to it
        return ZorClient_Arch_ReadNextAJPG(0, 0, &camera, flags, &extra, &time, frameB.data(), &lengthB, frameA.data(), &lengthA);
    };
    // Rows run in the order listed, and the archive-find row comes before the frame rows, as
    // FindData comes before each ReadNextAJPG in the next test.
    const auto findArchive = [] { return ZorClient_Arch_FindData(0, 1.0, true); };

    const std::vector<FaultRow> rows = {
        {"wrong magic", zor::command::kExternalEventX,
         Answer([](auto& h) { h.magic = 0x12345678; }),
         [] { return ZorClient_SetExternalEvent_X(1, 1); }, -1, zor::kSocketNetworkError, nullptr},
        {"wrong command, a function that takes any header", zor::command::kCameraName,
         [](const PeerRequest&) { zor::PacketHeader h; h.command = 0x0777; return PeerAnswer{ReplyBytes(h)}; },
         readName, 1, zor::kSocketNetworkError, [] { EXPECT_EQ(length, 0); }},
        {"wrong command, watchdog", zor::command::kWatchdog,
         [](const PeerRequest&) { zor::PacketHeader h; h.command = 0x0003; return PeerAnswer{ReplyBytes(h)}; },
         [] { int value; return ZorClient_WD(&value); }, 0, zor::kSocketNetworkError, nullptr},
        {"silence", zor::command::kCameraStatus, Answer(nullptr, {}, PeerAnswer::Then::Silent),
         [] { return ZorClient_GetCamsStatus(1, &statusRecord); }, -1, zor::kSocketHostUnreachable, nullptr},
        {"silence, telemetry", zor::command::kTelemetry, Answer(nullptr, {}, PeerAnswer::Then::Silent),
         [] { const unsigned char block[16] = {}; return ZorClient_ZorCamTele(1, 11, 1, block); }, 0, zor::kSocketHostUnreachable, nullptr},
        {"close mid-part", zor::command::kCameraName,
         Answer([](auto& h) { h.at24 = 100; }, {Filled(10, 1)}, PeerAnswer::Then::Close),
         readName, -1, zor::kSocketNetworkError, [] { EXPECT_TRUE(name.GuardsIntact()); }},
        {"close mid-frame", zor::command::kLivePictures,
         Answer([](auto& h) { h.at12 = 1; h.at24 = 72; h.protocolWord = 715; }, {Filled(30, 1)}, PeerAnswer::Then::Close),
         [] { count = 1; return ZorClient_GetRealSerialAJPG_Ex(1, &count, records72, &liveOut); }, -1, zor::kSocketNetworkError, nullptr},
        {"login part longer than the record", zor::command::kLogin,
         Answer([](auto& h) { h.at24 = 400; h.at28 = 1; }, {ServerDataBytes(10, 13), Filled(248, 0)}),
         [] { return ZorClient_Data(&info, "password", 1); }, 1, zor::kSocketConnected,
         [] { EXPECT_EQ(info.cameraCount, 4); EXPECT_EQ(info.firstCamera, 10); }},
        {"login with an absurd part", zor::command::kLogin, Answer([](auto& h) { h.at24 = kAbsurd; }),
         [] { return ZorClient_Data(&info, "password", 1); }, -6, zor::kSocketNetworkError, nullptr},
        {"login second part of 9,999,999 bytes", zor::command::kLogin,
         Answer([](auto& h) { h.at24 = 152; h.at28 = 1; h.at32 = 9'999'999; }, {ServerDataBytes(10, 13), Bytes(9'999'999, 7)}),
         [] { return ZorClient_Data(&info, "password", 1); }, 1, zor::kSocketConnected, nullptr},
        {"login second part of 10,000,000 bytes is not read", zor::command::kLogin,
         Answer([](auto& h) { h.at24 = 152; h.at28 = 1; h.at32 = 10'000'000; }, {ServerDataBytes(10, 13)}),
         [] { return ZorClient_Data(&info, "password", 1); }, 1, zor::kSocketConnected, nullptr},
        {"status longer than its record", zor::command::kCameraStatus,
         Answer([](auto& h) { h.at24 = 3000; }, {Filled(3000, 0)}),
         [] { return ZorClient_GetCamsStatus(1, &statusRecord); }, 1, zor::kSocketConnected,
         [] { EXPECT_EQ(statusRecord.entries[127].byte11, static_cast<std::uint8_t>(1535)); }},
        {"status without a second part", zor::command::kCameraStatus,
         Answer([](auto& h) { h.at24 = 12; h.at36 = 0; }, {Filled(12, 3)}),
         [] { return ZorClient_GetCamsStatus(1, &statusRecord); }, 1, zor::kSocketConnected,
         [] { EXPECT_EQ(statusRecord.entries[0].byte0, 3); }},
        {"status with an absurd second part", zor::command::kCameraStatus,
         Answer([](auto& h) { h.at24 = 12; h.at36 = kAbsurd; }, {Filled(12, 3)}),
         [] { return ZorClient_GetCamsStatus(1, &statusRecord); }, -1, zor::kSocketNetworkError, nullptr},
        {"name longer than the buffer", zor::command::kCameraName,
         Answer([](auto& h) { h.at24 = 200; }, {Filled(200, 0)}),
         readName, 1, zor::kSocketConnected,
         [] { EXPECT_EQ(length, 128); EXPECT_EQ(name.data()[127], 127); EXPECT_TRUE(name.GuardsIntact()); }},
        {"protocol event longer than 511", zor::command::kProtocolEvent,
         Answer([](auto& h) { h.at24 = 600; h.at28 = 2; }, {Bytes(600, 'e')}),
         [] { return ZorClient_GetProtocolEvent(1, reinterpret_cast<char*>(text.data())); }, 2, zor::kSocketConnected,
         [] { EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text.data())), 511u); EXPECT_TRUE(text.GuardsIntact()); }},
        {"protocol event without text", zor::command::kProtocolEvent, Answer([](auto& h) { h.at24 = 0; h.at28 = 2; }),
         [] { return ZorClient_GetProtocolEvent(1, reinterpret_cast<char*>(text.data())); }, -1, zor::kSocketConnected, nullptr},
        {"index data longer than its minutes", zor::command::kArchiveIndex,
         Answer([](auto& h) { h.at24 = 40; h.at32 = 1; }, {Bytes(40, 1)}),
         [] { return ZorClient_ReadIndexDia(1, 10, 13, 2, 1, reinterpret_cast<unsigned short*>(minutes.data()), 4); }, 1,
         zor::kSocketConnected, [] { EXPECT_TRUE(minutes.GuardsIntact()); }},
        {"watchdog records past the alarm cache", zor::command::kWatchdog,
         Answer([](auto& h) { h.at12 = 2047; h.at52 = 3; }, {Bytes(40, 1), Bytes(40, 2), Bytes(40, 3)}),
         [] { int value; return ZorClient_WD(&value); }, 0, zor::kSocketConnected,
         [] { EXPECT_EQ(ZorClient_GetAlarmInfo(2047, &alarm), 1); EXPECT_EQ(alarm.alarmState, 1); }},
        {"watchdog records before the alarm cache", zor::command::kWatchdog,
         Answer([](auto& h) { h.at12 = -2; h.at52 = 3; }, {Bytes(40, 1), Bytes(40, 2), Bytes(40, 5)}),
         [] { int value; return ZorClient_WD(&value); }, 0, zor::kSocketConnected,
         [] { EXPECT_EQ(ZorClient_GetAlarmInfo(0, &alarm), 1); EXPECT_EQ(alarm.alarmState, 5); }},
        {"watchdog with an absurd count", zor::command::kWatchdog, Answer([](auto& h) { h.at12 = 0; h.at52 = kAbsurd; }),
         [] { int value; return ZorClient_WD(&value); }, -1, zor::kSocketNetworkError, nullptr},
        {"more live records than were asked for", zor::command::kLivePictures,
         [&](const PeerRequest&) {
             // Three records of 72 bytes (216) and their three parts of 4, 5 and 6 bytes, though
             // the caller asks for one; the check expects count to stay 1, the second record to
             // stay untouched and only the first part in liveOut.
             zor::PacketHeader h; h.command = zor::command::kLivePictures; h.protocolWord = 715; h.at12 = 3; h.at24 = 216;
             return PeerAnswer{Concat({ReplyBytes(h), liveRecord(10, 4), liveRecord(11, 5), liveRecord(12, 6),
                                       Filled(4, 1), Filled(5, 10), Filled(6, 20)})};
         },
         [] { count = 1; return ZorClient_GetRealSerialAJPG_Ex(1, &count, records72, &liveOut); }, 1, zor::kSocketConnected,
         [] { EXPECT_EQ(count, 1); EXPECT_EQ(records72[1].camera, 0); EXPECT_EQ(Bytes(liveOut, liveOut + 4), Filled(4, 1)); }},
        {"live record count beyond the block", zor::command::kLivePictures,
         [&](const PeerRequest&) {
             // A count of one million against a block of 72 bytes, which holds a single record;
             // the call still succeeds and keeps the caller's count of 2.
             zor::PacketHeader h; h.command = zor::command::kLivePictures; h.protocolWord = 715; h.at12 = 1'000'000; h.at24 = 72;
             return PeerAnswer{Concat({ReplyBytes(h), liveRecord(10, 2), Filled(2, 1)})};
         },
         [] { count = 2; records72[1] = {}; return ZorClient_GetRealSerialAJPG_Ex(1, &count, records72, &liveOut); }, 1,
         zor::kSocketConnected, [] { EXPECT_EQ(count, 2); }},
        {"live part over 64 MiB", zor::command::kLivePictures,
         [&](const PeerRequest&) {
             // The record announces a part of 100 MiB but no part bytes follow; the client gives
             // -1 and drops the connection.
             zor::PacketHeader h; h.command = zor::command::kLivePictures; h.protocolWord = 715; h.at12 = 1; h.at24 = 72;
             return PeerAnswer{Concat({ReplyBytes(h), liveRecord(10, kAbsurd)})};
         },
         [] { count = 1; return ZorClient_GetRealSerialAJPG_Ex(1, &count, records72, &liveOut); }, -1, zor::kSocketNetworkError, nullptr},
        {"live record block over 64 MiB", zor::command::kLivePictures,
         Answer([](auto& h) { h.at12 = 1; h.at24 = kAbsurd; }),
         [] { count = 1; return ZorClient_GetRealSerialAJPG_Ex(1, &count, records72, &liveOut); }, -1, zor::kSocketNetworkError, nullptr},
        {"48-byte live parts beyond the caller's buffer", zor::command::kLivePictures,
         [&](const PeerRequest&) {
             // A record of the 48-byte form whose part is one byte longer than the caller's
             // per-record buffer; the call fails with -1 but the part is read off the stream, so
             // the connection stays in step and the guards stay intact.
             zor::PacketHeader h; h.command = zor::command::kLivePictures; h.at12 = 1; h.at24 = 48;
             Bytes record = liveRecord(10, static_cast<int>(kLiveDataBytesPerRecord) + 1);
             record.resize(48);
             return PeerAnswer{Concat({ReplyBytes(h), record, Bytes(kLiveDataBytesPerRecord + 1, 9)})};
         },
         [] { count = 1; return ZorClient_GetRealSerialAJPG(1, &count, records48, live.data()); }, -1, zor::kSocketConnected,
         [] { EXPECT_TRUE(live.GuardsIntact()); }},
        {"archive find", 0x0112, Answer([](auto& h) { h.at16 = 5.0; h.at24 = 1; }), findArchive, 1, zor::kSocketConnected, nullptr},
        {"archive frame longer than its buffer", 0x0123,
         Answer([](auto& h) { h.at16 = 6.0; h.at24 = 1; h.at32 = 11; h.at44 = 40; h.at40 = 3; }, {Filled(40, 1), Filled(3, 1)}),
         readNext, -1, zor::kSocketConnected,
         [] { EXPECT_TRUE(frameA.GuardsIntact()); EXPECT_TRUE(frameB.GuardsIntact()); }},
        {"archive frame that fits", 0x0123,
         Answer([](auto& h) { h.at16 = 7.0; h.at24 = 1; h.at32 = 12; h.at44 = 16; h.at40 = 16; }, {Filled(16, 1), Filled(16, 2)}),
         readNext, 1, zor::kSocketConnected, [] { EXPECT_EQ(lengthA, 16); EXPECT_EQ(time, 7.0); }},
        {"archive frame with an absurd part", 0x0123,
         Answer([](auto& h) { h.at16 = 8.0; h.at24 = 1; h.at44 = kAbsurd; }),
         readNext, -1, zor::kSocketNetworkError, nullptr},
    };

    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Copied so the responder owns its own answer and command, independent of the row's
        // lifetime.
        const ScriptedPeer::Responder answer = row.answer;
        const std::uint16_t command = row.command;
        const auto rest = [answer, command](const PeerRequest& request) {
            // Only requests with the row's command get the fault; every other request gets a bare
            // answer.
            return request.header.command == command ? answer(request) : BareAnswer(request);
        };
        // Login rows answer the login themselves; other rows wrap the responder so that a login
        // still gets cameras 10 to 13.
        peer.SetResponder(command == zor::command::kLogin ? ScriptedPeer::Responder(rest) : WithLogin(10, 13, rest));
        // Only rows that expect a time-out shorten the wait, and normal timeouts are restored
        // right after the call so later steps are not cut short.
        if (row.stateAfter == zor::kSocketHostUnreachable) ShortTimeouts();
        EXPECT_EQ(row.call(), row.expected);
        NormalTimeouts();
        EXPECT_EQ(StateOf(s), row.stateAfter);
        if (row.check) row.check();

        // A well-behaved responder again before any repair or follow-up exchange.
        peer.SetResponder(WithLogin(10, 13, BareAnswer));
        if (row.stateAfter != zor::kSocketConnected) {
            // The repair's own result is not checked; the settled state and a fresh login are.
            ZorClient_RepairConnection(s);
            ASSERT_EQ(SettledState(s), zor::kSocketConnected);
            ASSERT_EQ(ZorClient_Data(&info, "password", s), 1);
        }
        // The next exchange gets its own answer: nothing of the fault is left on the stream.
        EXPECT_EQ(ZorClient_SetExternalEvent_X(s, 1), 1);
        EXPECT_EQ(StateOf(s), zor::kSocketConnected);
    }
}

// A server may announce a camera range that starts below 0 or reaches past the 2048 flags
// the caller's selection has; only flags inside it are read, and no more than 2048 bytes
// of selection go out. A range that selects nothing is not asked at all.
TEST_F(FaultTest, ArchiveSelectionStaysInsideTheCallersFlags) {
    // One announced camera range, the selection length expected in the request, and the positions
    // in that selection expected to be 1.
    struct RangeRow {
        const char* name;
        int first, last;
        std::size_t selectionSize;
        std::vector<std::size_t> selected;  // positions in the selection sent
    };
    // For 1500 to 4499 the selection is capped at 2048 bytes, and flags 1500 and 2047 land at
    // positions 0 and 547; for -5 to 10 it is 16 bytes, with flags 0 and 10 at positions 5 and 15;
    // 10 to 5 is empty; and no flag from 1 to 9 is set.
    const RangeRow rows[] = {
        {"range past the flags", 1500, 4499, 2048, {0, 547}},
        {"range starting below 0", -5, 10, 16, {5, 15}},
        {"empty range", 10, 5, 0, {}},
        {"range of unselected cameras", 1, 9, 9, {}},
    };
    // On the heap and exactly 2048 long, so that a read past either end is caught.
    const std::unique_ptr<bool[]> flags(new bool[2048]());
    // Four set flags: the first, the last, and two that the ranges above reach.
    for (const std::size_t k : {0, 10, 1500, 2047}) flags[k] = true;

    ScriptedPeer peer;
    peer.SetResponder(WithLogin(10, 13, BareAnswer));
    const int s = OpenAndLogin(peer);
    for (const RangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const int first = row.first, last = row.last;
        peer.SetResponder([first, last](const PeerRequest& request) {
            // The login reports the row's range; archive finds are answered as in the fault test.
            if (request.header.command == zor::command::kLogin) return LoginAnswer(request, first, last);
            if (request.header.command == 0x0112)
                return Answer([](auto& h) { h.at16 = 5.0; h.at24 = 1; })(request);
            return BareAnswer(request);
        });
        zor::TServerData info;
        // The login is repeated for each row so the client takes the new range before the find and
        // the read.
        ASSERT_EQ(ZorClient_Data(&info, "password", s), 1);
        ASSERT_EQ(ZorClient_Arch_FindData(0, 1.0, true), 1);
        // Cleared so that only the request made by the read below is counted.
        peer.ClearRequests();
        int camera = 0, extra = 0, lengthA = 16, lengthB = 16;
        double time = 0;
        unsigned char frameA[16], frameB[16];
        const bool any = !row.selected.empty();
        EXPECT_EQ(ZorClient_Arch_ReadNextAJPG(0, 0, &camera, flags.get(), &extra, &time, frameB, &lengthB, frameA,
                                              &lengthA),
                  any ? 1 : -1);
        const std::vector<PeerRequest> requests = peer.Requests();
        // Exactly one request when any flag in the range is set, and none when the selection is
        // empty.
        ASSERT_EQ(requests.size(), any ? 1u : 0u);
        if (!any) continue;
        // The request's at24 carries the selection length, which never exceeds 2048.
        EXPECT_EQ(requests[0].header.at24, static_cast<std::int32_t>(row.selectionSize));
        Bytes expected(row.selectionSize, 0);
        for (const std::size_t k : row.selected) expected[k] = 1;
        // One byte per camera in the range, 1 where the caller's flag is set and 0 elsewhere,
        // including cameras outside the 2048 flags.
        EXPECT_EQ(requests[0].payload, expected);
    }
}

}  // namespace
