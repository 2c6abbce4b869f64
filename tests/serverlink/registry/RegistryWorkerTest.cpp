// The worker's wake-ups, driven directly: status poll, connection checks, repairs and the
// reload of reconnected servers.
#include "FakeRegistry.h"

#include "serverlink/registry/FrameConversion.h"
#include "serverlink/decode/MPEG4FrameStorage.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaitScale.h"
#include "tools/testserver/CodedVideo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace r = registry_result;

namespace {

std::vector<int> RepairWakeUps(FakeRegistry& reg, ZORLinker::WorkerCounters& counters, int wakeUps) {
    std::vector<int> at;
    for (int i = 1; i <= wakeUps; ++i) {
        const int before = reg.module->Count("RepairConnection");
        reg.linker->WorkerWakeUp(counters);
        if (reg.module->Count("RepairConnection") != before) at.push_back(i);
    }
    return at;
}

}  // namespace

TEST(RegistryWorker, DoesNothingBeforeTheFirstConnect) {
    FakeRegistry reg;
    reg.Add(MakeFakeServer(5001, 0, 4));
    ZORLinker::WorkerCounters counters;
    for (int i = 0; i < 4; ++i) reg.linker->WorkerWakeUp(counters);
    EXPECT_TRUE(reg.module->Calls().empty());
    EXPECT_EQ(counters.ticks, 0);
}

TEST(RegistryWorker, TalksToServersEverySecondWakeUp) {
    FakeRegistry reg;
    FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 2));
    s.status.entries[1].value4 = 321;
    zor::TCamAlarmData alarm;
    alarm.alarmState = 1;
    alarm.valueD = 77;
    alarm.flagG = 1;
    s.alarms[1] = alarm;
    reg.linker->ConnectAll();
    reg.module->ClearCalls();

    ZORLinker::WorkerCounters counters;
    reg.linker->WorkerWakeUp(counters);
    EXPECT_EQ(reg.module->Count("WD"), 1);
    EXPECT_EQ(reg.module->Count("GetCamsStatus 1"), 1);
    EXPECT_EQ(reg.module->Count("GetAlarmInfo"), 2);
    reg.linker->WorkerWakeUp(counters);
    EXPECT_EQ(reg.module->Count("WD"), 1);
    reg.linker->WorkerWakeUp(counters);
    EXPECT_EQ(reg.module->Count("WD"), 2);

    CameraInfo info;
    ASSERT_EQ(reg.linker->GetCameraInfo(2, &info), r::kOk);
    EXPECT_EQ(info.status.value4, 321);
    EXPECT_EQ(info.alarmByte, 1);
    EXPECT_EQ(info.alarmInt, 77);
    EXPECT_FALSE(info.alarmClear);
}

// The alarm records follow a server's cameras wherever its range lies, up to the last index.
TEST(RegistryWorker, AlarmsComeForEveryRangeOfCameras) {
    for (const int first : {0, 127, 128, 200, 2046}) {
        SCOPED_TRACE(first);
        FakeRegistry reg;
        FakeServer& s = reg.Add(MakeFakeServer(5001, first, 2));
        s.alarms[first + 1].valueD = 77;
        reg.linker->ConnectAll();
        ZORLinker::WorkerCounters counters;
        reg.linker->WorkerWakeUp(counters);
        CameraInfo info;
        ASSERT_EQ(reg.linker->GetCameraInfo(first + 2, &info), r::kOk);
        EXPECT_EQ(info.alarmInt, 77);
    }
}

// A failed status poll keeps the status and alarms of the last good one; a failed alarm
// read keeps that camera's alarm record.
TEST(RegistryWorker, AFailedPollKeepsWhatTheLastGoodOneGave) {
    struct Case {
        const char* name;
        const char* failing;
        int value4, alarmInt;
    };
    const Case cases[] = {
        {"both answer", nullptr, 654, 88},
        {"status fails", "GetCamsStatus", 321, 77},
        {"alarm fails", "GetAlarmInfo", 654, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry reg;
        FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 2));
        s.status.entries[1].value4 = 321;
        s.alarms[1].valueD = 77;
        reg.linker->ConnectAll();
        ZORLinker::WorkerCounters counters;
        reg.linker->WorkerWakeUp(counters);

        s.status.entries[1].value4 = 654;
        s.alarms[1].valueD = 88;
        if (c.failing) reg.module->results[c.failing] = 0;
        reg.linker->WorkerWakeUp(counters);
        reg.linker->WorkerWakeUp(counters);
        EXPECT_EQ(reg.module->Count("GetCamsStatus 1"), 2);
        CameraInfo info;
        ASSERT_EQ(reg.linker->GetCameraInfo(2, &info), r::kOk);
        EXPECT_EQ(info.status.value4, c.value4);
        EXPECT_EQ(info.alarmInt, c.alarmInt);
    }
}

TEST(RegistryWorker, RepairsOnTheFifteenthFailedCheckAndEveryThirtiethAfter) {
    FakeRegistry reg;
    FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 1));
    s.states = {zor::kSocketHostUnreachable};
    reg.linker->ConnectAll();
    ZORLinker::WorkerCounters counters;
    // Checks run on wake-ups 1, 3, 5, ...: the 15th is wake-up 29, the 45th wake-up 89.
    EXPECT_EQ(RepairWakeUps(reg, counters, 150), (std::vector<int>{29, 89, 149}));
}

TEST(RegistryWorker, ConnectedOrIdleChecksNeverRepair) {
    struct Case {
        const char* name;
        std::vector<zor::TSocketState> states;
    };
    const Case cases[] = {
        {"alternating", {zor::kSocketRefused, zor::kSocketConnected}},
        {"idle", {zor::kSocketIdle}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry reg;
        FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 1));
        reg.linker->ConnectAll();
        std::vector<zor::TSocketState> states;
        for (int i = 0; i < 40; ++i) states.push_back(c.states[static_cast<std::size_t>(i) % c.states.size()]);
        s.states = states;
        s.stateCalls = 0;
        ZORLinker::WorkerCounters counters;
        EXPECT_TRUE(RepairWakeUps(reg, counters, 80).empty());
    }
}

// An idle connection neither counts as a failure nor resets the count: 14 failures, an
// idle check, then one more failure make the repair.
TEST(RegistryWorker, IdleNeitherCountsNorResets) {
    FakeRegistry reg;
    FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 1));
    reg.linker->ConnectAll();
    s.states.assign(14, zor::kSocketRefused);
    s.states.push_back(zor::kSocketIdle);
    s.states.push_back(zor::kSocketRefused);
    s.states.push_back(zor::kSocketConnected);
    s.stateCalls = 0;
    ZORLinker::WorkerCounters counters;
    // Checks run on wake-ups 1, 3, 5, ...: the 16th check is wake-up 31.
    EXPECT_EQ(RepairWakeUps(reg, counters, 40), (std::vector<int>{31}));
}

TEST(RegistryWorker, ReloadsAServerThatComesBack) {
    FakeRegistry reg;
    FakeServer& s = reg.Add(MakeFakeServer(5001, 16, 16));
    reg.linker->ConnectAll();
    s.states = {zor::kSocketNetworkError, zor::kSocketConnected};
    s.stateCalls = 0;
    s.names[0] = "Renamed";
    ZORLinker::WorkerCounters counters;

    reg.linker->WorkerWakeUp(counters);
    std::vector<CameraInfo> infos;
    reg.linker->GetCameraInfos(&infos);
    EXPECT_TRUE(infos.empty());
    std::string name;
    EXPECT_EQ(reg.linker->GetCameraName(17, &name), r::kFailed);

    reg.linker->WorkerWakeUp(counters);
    reg.linker->WorkerWakeUp(counters);
    reg.linker->GetCameraInfos(&infos);
    EXPECT_EQ(infos.size(), 16u);
    EXPECT_EQ(reg.linker->GetCameraName(17, &name), r::kOk);
    EXPECT_EQ(name, "Renamed");
    EXPECT_EQ(reg.module->Count("Data"), 2);
    // The reloaded server's archive is opened at it alone: the worker waits for no other.
    EXPECT_EQ(reg.module->Count("Arch_OpenAt 1 0"), 1);
    EXPECT_EQ(reg.module->Count("Arch_GetInfoAt 1 0"), 1);
    EXPECT_EQ(reg.module->Count("Arch_Open 0"), 1);  // ConnectAll's
}

// A server that comes back is shown connected only together with its information: a reader
// while the load waits on the server sees it as the failed check left it, never connected
// without cameras (a client takes that first sighting as the connect and asks for none).
TEST(RegistryWorker, AReconnectedServerIsShownConnectedOnlyWithItsCameras) {
    FakeRegistry reg;
    FakeServer& s = reg.Add(MakeFakeServer(5001, 16, 16));
    reg.linker->ConnectAll();
    s.states = {zor::kSocketNetworkError, zor::kSocketConnected};
    s.stateCalls = 0;
    ZORLinker::WorkerCounters counters;
    reg.linker->WorkerWakeUp(counters);
    reg.linker->WorkerWakeUp(counters);

    std::vector<ServerState> states;
    {
        HeldModuleCall load(*reg.module, {"Data"});
        std::thread worker([&] { reg.linker->WorkerWakeUp(counters); });
        EXPECT_TRUE(load.WaitUntilInside());
        EXPECT_EQ(reg.linker->GetServerStates(&states), r::kOk);
        load.Release();
        worker.join();
    }
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, zor::kSocketNetworkError);
    EXPECT_EQ(states[0].cameraCount, 0);

    ASSERT_EQ(reg.linker->GetServerStates(&states), r::kOk);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, zor::kSocketConnected);
    EXPECT_EQ(states[0].firstCamera, 17);
    EXPECT_EQ(states[0].cameraCount, 16);
}

TEST(RegistryWorker, ReleasesIdleAndUnwatchedVideoProcessors) {
    FakeRegistry reg;
    if (!reg.linker->FrameStorage().Binding().Usable()) GTEST_SKIP() << "no decoder library";
    FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 3));
    const testserver::CodedVideoClip h264(testsupport::FixturesFolder(), testserver::VideoCodec::H264, 352, 288);
    const testserver::CodedVideoClip mpeg4(testsupport::FixturesFolder(), testserver::VideoCodec::Mpeg4, 352, 288);
    ASSERT_FALSE(h264.Empty() || mpeg4.Empty());
    s.live[0].picture = h264.GroupPacket(0, reg.clock.UtcNow(), testserver::VideoPacketForm::Rd8);
    s.live[1].picture = mpeg4.GroupPacket(0, reg.clock.UtcNow(), testserver::VideoPacketForm::Sd8);
    s.live[2].picture = TestJpeg(16, 16, true);
    reg.linker->ConnectAll();

    unsigned count = 0;
    std::vector<TZorFrame> frames;
    ASSERT_EQ(reg.linker->GetFrames(&count, {1, 2}, &frames, 7), registry_result::kOk);
    EXPECT_EQ(count, 0u);  // coded video shows up from a later call on
    EXPECT_EQ(reg.linker->FrameStorage().LiveProcessorCount(), 2u);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(std::chrono::seconds(10));
    bool delivered = false;
    while (!delivered && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(reg.linker->GetFrames(&count, {1}, &frames, 7), registry_result::kOk);
        delivered = count == 1 && frames[0].camera == 1 && frames[0].format == kFormatYuyv &&
                    frames[0].data.size() == 352u * 288u * 2u;
    }
    ASSERT_TRUE(delivered);

    ZORLinker::WorkerCounters counters;
    // Camera 1 delivered and then nothing for 6 s; camera 2 never delivered.
    reg.clock.AdvanceSeconds(6.0);
    ASSERT_EQ(reg.linker->GetFrames(&count, {3}, &frames, 7), registry_result::kOk);
    reg.linker->WorkerWakeUp(counters);
    EXPECT_EQ(reg.linker->FrameStorage().LiveProcessorCount(), 1u);
    // No frame call for more than a second: every processor goes.
    reg.clock.AdvanceSeconds(1.5);
    reg.linker->WorkerWakeUp(counters);
    EXPECT_EQ(reg.linker->FrameStorage().LiveProcessorCount(), 0u);
}

// One server's round waiting on it holds up no other server's: while the loaded server's
// status poll waits, a failing server is still checked on every round, repaired on its 15th
// failed check and loaded on the first check that finds it back.
TEST(RegistryWorker, AServerWaitedOnHoldsUpNoOtherServersChecks) {
    auto owned = std::make_unique<ScriptedZorModule>();
    ScriptedZorModule& module = *owned;  // owned by the registry from here on
    module.planned[5001] = MakeFakeServer(5001, 0, 2);
    FakeServer failing = MakeFakeServer(5002, 2, 2);
    failing.states.assign(21, zor::kSocketNetworkError);  // ConnectAll's poll, then 20 checks
    failing.states.push_back(zor::kSocketConnected);
    module.planned[5002] = failing;
    HeldModuleCall poll(module, {"GetCamsStatus"}, true);
    ZORLinker::Options options;
    options.decoderFolder = "/nonexistent/";
    options.workerPeriod = std::chrono::milliseconds(1);
    auto linker = std::make_unique<ZORLinker>(std::move(owned), options);
    int count = 0;
    linker->AddServer("127.0.0.1", 0, 5001, 0, "", &count, false);
    linker->AddServer("127.0.0.1", 0, 5002, 0, "", &count, false);
    linker->ConnectAll();

    EXPECT_TRUE(poll.WaitUntilInside());
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        std::vector<ServerState> states;
        return linker->GetServerStates(&states) == r::kOk && states.size() == 2 &&
               states[1].state == zor::kSocketConnected && states[1].cameraCount == 2;
    }));
    EXPECT_EQ(module.Count("RepairConnection 2"), 1);
    EXPECT_EQ(module.Count("RepairConnection 1"), 0);
    poll.Release();
    linker.reset();
}

TEST(RegistryWorker, DestroyingTheRegistryEndsTheWaitingWorkerAtOnce) {
    ZORLinker::Options options;
    options.decoderFolder = "/nonexistent/";
    auto module = std::make_unique<ScriptedZorModule>();
    ScriptedZorModule& scripted = *module;  // owned by the registry from here on
    auto linker = std::make_unique<ZORLinker>(std::move(module), options);
    int count = 0;
    scripted.planned[5001] = MakeFakeServer(5001, 0, 1);
    linker->AddServer("127.0.0.1", 0, 5001, 0, "", &count, false);
    linker->ConnectAll();
    const auto start = std::chrono::steady_clock::now();
    linker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}
