// Archive control, events, telemetry and the play state, against the scripted module.
#include "FakeRegistry.h"

#include <gtest/gtest.h>

namespace r = registry_result;

namespace {

// Opens one server with cameras 1..4, camera 3 flagged as not served. It then lists a second
// server for cameras 17..20 that is never connected. The call log is cleared so each test sees
// only its own calls.
struct Connected : FakeRegistry {
    Connected() {
        FakeServer& s = Add(MakeFakeServer(5001, 0, 4));
        s.info.cameraFlags[2] = 0;
        linker->ConnectAll();
        Add(MakeFakeServer(5002, 16, 4));  // listed, never opened
        module->ClearCalls();
    }
    // The text of the module's latest call, or an empty string if none was made.
    std::string Last() const {
        const auto calls = module->Calls();
        return calls.empty() ? std::string() : calls.back();
    }
};

}  // namespace

// Archive numbers 0..3 are accepted. Opening also asks for the archive information, and a scripted
// answer of 0 fails the close or the open.
TEST(RegistryRequests, ArchiveOperationsCheckTypeModuleAndAnswers) {
    Connected reg;
    EXPECT_EQ(reg.linker->ArchiveOpenClose(4, true), r::kOutOfRange);
    EXPECT_EQ(reg.linker->ArchiveOpenClose(-1, false), r::kOutOfRange);
    EXPECT_EQ(reg.linker->ArchiveOpenClose(1, true), r::kOk);
    EXPECT_EQ(reg.module->Count("Arch_GetInfo 1"), 1);
    EXPECT_EQ(reg.linker->ArchiveOpenClose(1, false), r::kOk);
    // results scripts the answer the module gives for a function name until that entry is erased.
    reg.module->results["Arch_Close"] = 0;
    EXPECT_EQ(reg.linker->ArchiveOpenClose(1, false), r::kFailed);
    reg.module->results["Arch_GetInfo"] = 0;
    EXPECT_EQ(reg.linker->ArchiveOpenClose(1, true), r::kFailed);

    double begin = 1;
    double end = 2;
    // A failed request leaves the output values as they were.
    EXPECT_EQ(reg.linker->ArchiveGetInfo(0, &begin, &end), r::kFailed);
    EXPECT_EQ(begin, 1);
    reg.module->results.erase("Arch_GetInfo");
    EXPECT_EQ(reg.linker->ArchiveGetInfo(0, &begin, &end), r::kOk);
    // The values the scripted module reports for the archive's begin and end.
    EXPECT_EQ(begin, 45000.0);
    EXPECT_EQ(end, 45001.0);
    double position = 0;
    EXPECT_EQ(reg.linker->ArchiveGetCurrent(3, &position), r::kOk);
    EXPECT_EQ(position, 45000.25);
    // The find succeeds on the default answer and fails on -1.
    EXPECT_EQ(reg.linker->ArchiveFind(0, 45000.75, true), r::kOk);
    reg.module->results["Arch_FindData"] = -1;
    EXPECT_EQ(reg.linker->ArchiveFind(0, 45000.75, true), r::kFailed);
}

TEST(RegistryRequests, EventsPassNumbersOnWithTheirOwnSuccessTests) {
    Connected reg;
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* sent;
        int answer;
        int result;
    };
    auto& l = *reg.linker;
    // Each request judges its answer its own way. Through SetCameraEvent, a SetExternalEvent
    // answer of 1 succeeds and 0 fails, and SetDMCamStatus fails on 0. SetExternalEvent and
    // ReadIndexDia called directly succeed on 0 and fail on -1. Some numbers go out one less:
    // camera 3 as 2, 17 as 16, and ReadIndexDia's second and third as 0 and 3. SetExternalEvent_X
    // passes its numbers unchanged. SetCameraEvent sends 86400 10 to set and 0 0 to clear.
    const Case cases[] = {
        {"SetExternalEvent", [&] { return l.SetCameraEvent(3, true); }, "SetExternalEvent 2 0 1 86400 10", 1, r::kOk},
        {"SetExternalEvent", [&] { return l.SetCameraEvent(3, false); }, "SetExternalEvent 2 0 1 0 0", 0, r::kFailed},
        {"SetDMCamStatus", [&] { return l.SetDMCamStatus(5, true); }, "SetDMCamStatus 4 1", 0, r::kFailed},
        {"SetExternalEvent", [&] { return l.SetExternalEvent(1, true, false, 7, 8); }, "SetExternalEvent 0 1 0 7 8", 0, r::kOk},
        {"SetExternalEvent", [&] { return l.SetExternalEvent(1, true, false, 7, 8); }, "SetExternalEvent 0 1 0 7 8", -1, r::kFailed},
        {"SetExternalEvent_X", [&] { return l.SetExternalEvent_X(2, 9); }, "SetExternalEvent_X 2 9", 0, r::kOk},
        {"ExtPultSwitchCam", [&] { return l.ExtPultSwitchCam(1, 17); }, "ExtPultSwitchCam 1 16", 0, r::kOk},
        {"ReadIndexDia", [&] { return l.ReadIndexDia(1, 1, 4, 2.5, 1.5, nullptr, 60); }, "ReadIndexDia 1 0 3 2.5 1.5 60", 0, r::kOk},
        {"ReadIndexDia", [&] { return l.ReadIndexDia(1, 1, 4, 2.5, 1.5, nullptr, 60); }, "ReadIndexDia 1 0 3 2.5 1.5 60", -1, r::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        // The answer is scripted before the call, and the call's text is then checked against the
        // case.
        reg.module->results[c.name] = c.answer;
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(reg.Last(), c.sent);
    }
    std::string text;
    // The event text comes from the module. An answer of 0 fails the request.
    EXPECT_EQ(reg.linker->GetProtocolEvent(1, &text), r::kOk);
    EXPECT_EQ(text, "event text");
    reg.module->results["GetProtocolEvent"] = 0;
    EXPECT_EQ(reg.linker->GetProtocolEvent(1, &text), r::kFailed);
}

TEST(RegistryRequests, AZeroMadeUpByTheFaultGuardFailsOnlyThatCall) {
    Connected reg;
    auto& l = *reg.linker;
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"SetExternalEvent", [&] { return l.SetExternalEvent(1, true, false, 7, 8); }},
        {"SetExternalEvent_X", [&] { return l.SetExternalEvent_X(2, 9); }},
        {"ExtPultSwitchCam", [&] { return l.ExtPultSwitchCam(1, 17); }},
        {"ReadIndexDia", [&] { return l.ReadIndexDia(1, 1, 4, 2.5, 1.5, nullptr, 60); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // These requests take an answer of 0 as success. guardEnded marks the call as ended by the
        // module's fault guard, so the same 0 then fails.
        reg.module->results[name] = 0;
        reg.module->guardEnded = {name};
        EXPECT_EQ(call(), r::kFailed);
        // Cleared so that the repeated call, and the next request in the loop, run without the
        // guard.
        reg.module->guardEnded.clear();
        EXPECT_EQ(call(), r::kOk);  // the server's own 0 still succeeds
    }
}

// These requests pass their numbers on and need nothing of the server list: a server lock
// that is busy meanwhile (here with a ConnectAll opening a server) fails none of them.
TEST(RegistryRequests, ABusyServerLockFailsNoRequestThatPassesNumbersOn) {
    Connected reg;
    auto& l = *reg.linker;
    double begin = 0;
    double end = 0;
    double position = 0;
    // Sixty entries, the count ReadIndexDia is given.
    unsigned short minutes[60] = {};
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"ArchiveOpenClose", [&] { return l.ArchiveOpenClose(0, true); }},
        {"ArchiveFind", [&] { return l.ArchiveFind(0, 45000.75, true); }},
        {"ArchiveGetInfo", [&] { return l.ArchiveGetInfo(0, &begin, &end); }},
        {"ArchiveGetCurrent", [&] { return l.ArchiveGetCurrent(0, &position); }},
        {"SetCameraEvent", [&] { return l.SetCameraEvent(3, true); }},
        {"SetDMCamStatus", [&] { return l.SetDMCamStatus(1, true); }},
        {"SetExternalEvent", [&] { return l.SetExternalEvent(1, true, false, 7, 8); }},
        {"SetExternalEvent_X", [&] { return l.SetExternalEvent_X(1, 9); }},
        {"ExtPultSwitchCam", [&] { return l.ExtPultSwitchCam(1, 2); }},
        {"ReadIndexDia", [&] { return l.ReadIndexDia(1, 1, 4, 2.5, 1.5, minutes, 60); }},
    };
    // The server lock stays held for the rest of the test, and every request below must still
    // answer kOk.
    ServerLockHeld held(reg);
    ASSERT_TRUE(held.Held());
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), r::kOk);
    }
}

TEST(RegistryRequests, TelemetryFindsTheOpenCameraAndClampsSpeeds) {
    Connected reg;
    auto& l = *reg.linker;
    // Camera 1 goes to server 1 as index 0, with 5 passed on. The block holds 150 cut to 99 at
    // byte 4, -3 raised to 0 at byte 5, and 255, the low byte of 0x1FF, at byte 8.
    EXPECT_EQ(l.CamTele(1, 5, 150, -3, 0x1FF), r::kOk);
    EXPECT_EQ(reg.Last(), "ZorCamTele 1 0 5 0,0,0,0,99,0,0,0,255,0,0,0,0,0,0,0");
    // Camera numbers start at 1, so 0 is out of range.
    EXPECT_EQ(l.CamTele(0, 5, 1, 1, 0), r::kOutOfRange);
    EXPECT_EQ(l.CamTele(17, 5, 1, 1, 0), r::kOutOfRange);  // listed, not open
    EXPECT_EQ(l.CamTele(9, 5, 1, 1, 0), r::kOutOfRange);   // no server
    EXPECT_EQ(l.CamTele(3, 5, 1, 1, 0), r::kNotServed);    // flag 0
    // A null block is refused as out of range, even for a served camera.
    EXPECT_EQ(l.CamTeleBlock(1, 5, nullptr), r::kOutOfRange);
    const unsigned char block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A caller's 16-byte block goes out as it is, for camera 2 as index 1.
    EXPECT_EQ(l.CamTeleBlock(2, 6, block), r::kOk);
    EXPECT_EQ(reg.Last(), "ZorCamTele 1 1 6 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");

    // The stored speeds start at 20 and 20; camera 4 goes out as index 3.
    EXPECT_EQ(l.CamTeleStored(4, 7), r::kOk);
    EXPECT_EQ(reg.Last(), "ZorCamTele 1 3 7 0,0,0,0,20,20,0,0,0,0,0,0,0,0,0,0");
    // A pan speed of 0 is ignored and a tilt speed of 120 is held to 99, as the next block shows.
    l.SetPanSpeed(4, 0);
    l.SetTiltSpeed(4, 120);
    EXPECT_EQ(l.CamTeleStored(4, 7), r::kOk);
    EXPECT_EQ(reg.Last(), "ZorCamTele 1 3 7 0,0,0,0,20,99,0,0,0,0,0,0,0,0,0,0");
    int speed = 0;
    // Camera 100 is on no server, yet its speeds can still be read and set. A speed of -4 is
    // ignored like 0.
    EXPECT_EQ(l.GetPanSpeed(100, &speed), r::kOk);
    EXPECT_EQ(speed, 20);
    l.SetPanSpeed(100, -4);
    l.GetPanSpeed(100, &speed);
    EXPECT_EQ(speed, 20);
    l.SetTiltSpeed(100, 33);
    l.GetTiltSpeed(100, &speed);
    EXPECT_EQ(speed, 33);

    // A zero answer to the telemetry request fails it.
    reg.module->results["ZorCamTele"] = 0;
    EXPECT_EQ(l.CamTele(1, 5, 1, 1, 0), r::kFailed);
}

TEST(RegistryRequests, PlayStateKeepsModeDirectionRatesAndCallbacks) {
    Connected reg;
    auto& l = *reg.linker;
    int value = 0;
    // The mode starts at 1, and 5 is out of range. Setting a direction puts the mode at 2,
    // stopping puts it at 4, and un-stopping returns it to 2.
    EXPECT_EQ(l.GetPlayMode(&value), r::kOk);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(l.SetPlayMode(5), r::kOutOfRange);
    EXPECT_EQ(l.SetPlayDirection(0), r::kOk);
    l.GetPlayMode(&value);
    EXPECT_EQ(value, 2);
    l.GetPlayDirection(&value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(l.SetStopped(true), r::kOk);
    l.GetPlayMode(&value);
    EXPECT_EQ(value, 4);
    l.SetStopped(false);
    l.GetPlayMode(&value);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(l.Reserved1(), r::kReserved);
    EXPECT_EQ(l.Reserved2(), r::kReserved);

    // A rate below 1 is raised to 1 and one above 50 is lowered to 50. Camera 9, never set, reads
    // 25.
    l.SetCameraRate(7, 0);
    l.SetCameraRate(8, 80);
    l.SetCameraRate(2049, 10);
    EXPECT_EQ(l.Play().CameraRate(7), 1);
    EXPECT_EQ(l.Play().CameraRate(8), 50);
    EXPECT_EQ(l.Play().CameraRate(9), 25);

    int context = 0;
    const LiveFrameCallback live = [](void*, int, const TZorFrame&) {};
    // Live and archive callbacks are counted apart: three registrations less the live one for
    // camera 3 leave 2.
    EXPECT_EQ(l.RegisterLiveCallback(3, live, &context), r::kOk);
    EXPECT_EQ(l.RegisterArchiveCallback(3, live, &context), r::kOk);
    EXPECT_EQ(l.RegisterLiveCallback(4, live, &context), r::kOk);
    EXPECT_EQ(l.UnregisterLiveCallback(3, live, &context), r::kOk);
    EXPECT_EQ(l.Play().CallbackCount(), 2u);
}

TEST(RegistryRequests, WithoutALoadedModuleEverythingSays510) {
    // A module whose Load fails leaves the registry unloaded.
    struct Refusing : ScriptedZorModule {
        int Load() override { return -1; }
    };
    ZORLinker::Options options;
    // No worker thread is started for this registry.
    options.startWorker = false;
    ZORLinker linker(std::make_unique<Refusing>(), options);
    EXPECT_FALSE(linker.IsLoaded());
    // Argument checks come before the module check. Archive 4 and a null block are out of range,
    // while valid arguments get kModuleNotLoaded.
    EXPECT_EQ(linker.ArchiveOpenClose(4, true), r::kOutOfRange);
    EXPECT_EQ(linker.ArchiveOpenClose(0, true), r::kModuleNotLoaded);
    EXPECT_EQ(linker.CamTeleBlock(1, 1, nullptr), r::kOutOfRange);
    EXPECT_EQ(linker.CamTele(1, 1, 1, 1, 1), r::kModuleNotLoaded);
    EXPECT_EQ(linker.SetCameraEvent(1, true), r::kModuleNotLoaded);
    unsigned count = 0;
    std::vector<TZorFrame> frames;
    EXPECT_EQ(linker.GetFrames(&count, {1}, &frames, 7), r::kModuleNotLoaded);
    int got = 0;
    TZorFrame frame;
    EXPECT_EQ(linker.ReadArchiveFrame(0, &got, {1}, true, 0, &frame, 1), r::kModuleNotLoaded);
}
