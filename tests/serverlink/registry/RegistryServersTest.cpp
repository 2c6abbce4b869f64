// The server list, connecting, the information load and the camera questions, driven by a
// scripted client-function module.
#include "FakeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>

namespace r = registry_result;

TEST(RegistryServers, AddServerRefusesDuplicatesAndTheThirtySecond) {
    FakeRegistry reg;
    int count = 0;
    // Port 0 becomes 5001, the port states[0] shows below.
    EXPECT_EQ(reg.linker->AddServer("Video-1", 0, 0, 0, "pw", &count, false), r::kOk);
    EXPECT_EQ(count, 1);
    // Hosts compare without regard to case, so VIDEO-1 at 5001 matches the first entry.
    EXPECT_EQ(reg.linker->AddServer("VIDEO-1", 100, 5001, 0, "pw", &count, false), r::kDuplicateServer);
    EXPECT_EQ(reg.linker->AddServer("video-1", 100, 5002, 0, "pw", &count, false), r::kOk);
    // With the last argument true, the same host and port are added again. That third entry is why
    // the 28 added by the loop below bring the count to 31.
    EXPECT_EQ(reg.linker->AddServer("video-1", 100, 5002, 0, "pw", &count, true), r::kOk);
    for (int i = 3; i < 31; ++i)
        ASSERT_EQ(reg.linker->AddServer("h" + std::to_string(i), 0, 1, 0, "", &count, false), r::kOk);
    EXPECT_EQ(count, 31);
    // The list holds at most 31 servers.
    EXPECT_EQ(reg.linker->AddServer("one-more", 0, 1, 0, "", &count, false), r::kFailed);
    EXPECT_EQ(reg.linker->GetServerCount(), 31);

    std::vector<ServerState> states;
    ASSERT_EQ(reg.linker->GetServerStates(&states), r::kOk);
    ASSERT_EQ(states.size(), 31u);
    // The host keeps the case it was given, and a listed server not yet connected has state 0.
    EXPECT_EQ(states[0].host, "Video-1");
    EXPECT_EQ(states[0].port, 5001);
    EXPECT_EQ(states[0].state, 0);

    // Removing all servers closes them with one CloseAll.
    EXPECT_EQ(reg.linker->RemoveAllServers(), r::kOk);
    EXPECT_EQ(reg.linker->GetServerCount(), 0);
    EXPECT_EQ(reg.module->Count("CloseAll"), 1);
}

TEST(RegistryServers, OpensAddressesAndNamesWithDefaults) {
    FakeRegistry reg;
    // planned gives the scripted module a server to answer with at each port.
    reg.module->planned[5001] = MakeFakeServer(5001, 0, 1);
    reg.module->planned[7000] = MakeFakeServer(7000, 1, 1);
    int count = 0;
    reg.linker->AddServer("192.168.0.10", 0, 0, 0, "Secret", &count, false);
    reg.linker->AddServer("video.local", 1000, 7000, 3, "", &count, false);
    ASSERT_EQ(reg.linker->ConnectAll(), r::kOk);
    const auto calls = reg.module->Calls();
    // A dotted address goes into the second bracket and a name into the first. A 0 port becomes
    // 5001 and a 0 second argument becomes 524288, while given values pass unchanged.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OpenServerEx [] [192.168.0.10] 5001 524288 0 715"),
              calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OpenServerEx [video.local] [] 7000 1000 3 715"),
              calls.end());
    // The password goes out lower-cased.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Data secret   1"), calls.end());
    // The archives are opened once every server is loaded: each opening asks every
    // connected server.
    EXPECT_EQ(reg.module->Count("Arch_Open 0"), 1);
    EXPECT_EQ(reg.module->Count("Arch_GetInfo 0"), 1);
    // The last ReadCamName call marks the end of the final server's load.
    const auto lastLoad = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& call) {
        return call.rfind("ReadCamName", 0) == 0;
    });
    const auto opening = std::find(calls.begin(), calls.end(), "Arch_Open 0");
    ASSERT_NE(lastLoad, calls.rend());
    // calls.rend() - lastLoad - 1 turns the reverse iterator into a forward index, so the last
    // name read must come before the opening.
    EXPECT_LT(calls.rend() - lastLoad - 1, opening - calls.begin());
}

// The request tables are indexed by id - 1: an id outside the module's 1..63 leaves the server
// unopened.
TEST(RegistryServers, TakesOnlyServerIdsOfTheModulesRange) {
    struct Case {
        int id;
        bool taken;
    };
    // 1 and 63 bound the accepted ids. 0, negatives and anything above 63 leave the server
    // unopened.
    const Case cases[] = {{1, true}, {63, true}, {64, false}, {100000, false}, {0, false}, {-7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        FakeRegistry reg;
        // forcedIds makes the module hand out this id when the server at 5001 opens.
        reg.module->forcedIds[5001] = c.id;
        reg.Add(MakeFakeServer(5001, 0, 1));
        ASSERT_EQ(reg.linker->ConnectAll(), r::kOk);
        // A State call with the id shows that the registry went on to poll the opened server.
        EXPECT_EQ(reg.module->Count("State " + std::to_string(c.id)) > 0, c.taken);
    }
}

TEST(RegistryServers, WithoutTheExtendedClientOpensWithoutTheWord) {
    FakeRegistry reg(false);
    reg.Add(MakeFakeServer(5001, 0, 1));
    reg.linker->ConnectAll();
    EXPECT_EQ(reg.module->Count("OpenServer"), 1);
    EXPECT_EQ(reg.module->Count("OpenServerEx"), 0);
}

TEST(RegistryServers, NumbersCamerasAcrossServers) {
    FakeRegistry reg;
    reg.Add(MakeFakeServer(5001, 0, 4));
    // The second server's own first camera is 16, so it holds registry cameras 17..32: a registry
    // number is the server's own number plus one.
    FakeServer& second = reg.Add(MakeFakeServer(5002, 16, 16));
    second.names[3].clear();  // an empty name reply
    // Camera 19, the third of the second server, is flagged absent.
    second.info.cameraFlags[2] = 0;
    ASSERT_EQ(reg.linker->ConnectAll(), r::kOk);

    std::vector<CameraRange> ranges;
    ASSERT_EQ(reg.linker->GetCameraRanges(&ranges), r::kOk);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].serverId, 1);
    EXPECT_EQ(ranges[0].first, 1);
    EXPECT_EQ(ranges[0].last, 4);
    EXPECT_EQ(ranges[1].serverId, 2);
    EXPECT_EQ(ranges[1].first, 17);
    EXPECT_EQ(ranges[1].last, 32);
    EXPECT_EQ(ranges[1].count, 16);

    struct NameCase {
        int camera;
        int result;
        const char* name;
    };
    // Camera 5 lies between the two servers and fails. Every failure, out of range included,
    // empties the name. Camera 20, whose name reply was empty, reads as a single space.
    const NameCase names[] = {
        {1, r::kOk, "Camera 0"},   {4, r::kOk, "Camera 3"}, {5, r::kFailed, ""},
        {17, r::kOk, "Camera 16"}, {20, r::kOk, " "},       {32, r::kOk, "Camera 31"},
        {0, r::kOutOfRange, ""},   {2049, r::kOutOfRange, ""},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.camera);
        std::string name = "stale";
        EXPECT_EQ(reg.linker->GetCameraName(c.camera, &name), c.result);
        EXPECT_EQ(name, c.name);
    }

    std::vector<std::pair<int, std::string>> all;
    ASSERT_EQ(reg.linker->GetCameraNames(&all), r::kOk);
    // 4 + 16 cameras in order, so index 4 is the second server's first camera.
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all[4].first, 17);

    std::vector<CameraInfo> infos;
    ASSERT_EQ(reg.linker->GetCameraInfos(&infos), r::kOk);
    ASSERT_EQ(infos.size(), 20u);
    // Index 6 is camera 19, flagged absent. Camera 20 at index 7 is present though its name was
    // empty.
    EXPECT_EQ(infos[6].camera, 19);
    EXPECT_FALSE(infos[6].present);
    EXPECT_TRUE(infos[7].present);

    int id = 0;
    EXPECT_EQ(reg.linker->GetServerIdOfCamera(17, &id), r::kOk);
    EXPECT_EQ(id, 2);
    // 2050 is past every server and fails.
    EXPECT_EQ(reg.linker->GetServerIdOfCamera(2050, &id), r::kFailed);
    bool online = true;
    // Camera 10 is on no server. IsCameraOnline still succeeds with online false, while
    // GetCameraInfo reports the camera not found.
    EXPECT_EQ(reg.linker->IsCameraOnline(10, &online), r::kOk);
    EXPECT_FALSE(online);
    EXPECT_EQ(reg.linker->IsCameraOnline(2, &online), r::kOk);
    EXPECT_TRUE(online);
    CameraInfo info;
    EXPECT_EQ(reg.linker->GetCameraInfo(10, &info), r::kCameraNotFound);

    std::vector<ServerState> states;
    ASSERT_EQ(reg.linker->GetServerStates(&states), r::kOk);
    // The state list shows the second server's range in registry numbers.
    EXPECT_EQ(states[1].firstCamera, 17);
    EXPECT_EQ(states[1].lastCamera, 32);
    EXPECT_EQ(states[1].state, 3);
}

TEST(RegistryServers, AServerWithHostileInformationHasNoCameras) {
    struct Hostile {
        int first, last, count;
    };
    const Hostile cases[] = {{0, 3, 200}, {-5, 3, 4}, {0, 3000, 4}, {2000, 2200, 100}, {0, 200, 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " x" << c.count);
        FakeRegistry reg;
        FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 4));
        s.info.firstCamera = c.first;
        s.info.lastCamera = c.last;
        s.info.cameraCount = c.count;
        // Information that these bounds refuse leaves the server listed with no cameras: no name
        // is read, no camera is offered and its count shows 0.
        reg.linker->ConnectAll();
        EXPECT_EQ(reg.module->Count("ReadCamName"), 0);
        std::vector<CameraInfo> infos;
        ASSERT_EQ(reg.linker->GetCameraInfos(&infos), r::kOk);
        EXPECT_TRUE(infos.empty());
        std::vector<ServerState> states;
        reg.linker->GetServerStates(&states);
        EXPECT_EQ(states[0].cameraCount, 0);
    }
}

// Only the server's own refusal counts as a refused login; the load goes on either way, and the
// next login that succeeds clears it.
TEST(RegistryServers, ARefusedLoginIsShownUntilALoginSucceeds) {
    struct Case {
        const char* what;
        int result;
        bool guardEnded;
        bool refused;
    };
    // A login answer of 1 is accepted and 0 is refused. A -5 exchange failure and a 0 made by the
    // fault guard are failures that do not count as refusals.
    const Case cases[] = {
        {"accepted", 1, false, false},
        {"refused", 0, false, true},
        {"exchange failed", -5, false, false},
        {"entry failed", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry reg;
        reg.Add(MakeFakeServer(5001, 0, 4));
        reg.module->results["Data"] = c.result;
        if (c.guardEnded) reg.module->guardEnded.insert("Data");
        reg.linker->ConnectAll();
        std::vector<ServerState> states;
        reg.linker->GetServerStates(&states);
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].state, zor::kSocketConnected);
        EXPECT_EQ(states[0].loginRefused, c.refused);
        EXPECT_EQ(states[0].cameraCount, 4);

        // DisconnectAll already clears the flag, and the second connect, logging in with 1, leaves
        // it clear.
        reg.linker->DisconnectAll();
        reg.linker->GetServerStates(&states);
        EXPECT_FALSE(states[0].loginRefused);
        reg.module->results["Data"] = 1;
        reg.module->guardEnded.clear();
        reg.linker->ConnectAll();
        reg.linker->GetServerStates(&states);
        EXPECT_FALSE(states[0].loginRefused);
    }
}

TEST(RegistryServers, OnePollBudgetServesTheWholeConnect) {
    FakeRegistry reg;
    for (int port : {5001, 5002, 5003}) {
        FakeServer& s = reg.Add(MakeFakeServer(port, port - 5001, 1));
        // Each server answers every poll as still connecting.
        s.states = {zor::kSocketConnecting};
    }
    reg.linker->ConnectAll();
    const auto calls = reg.module->Calls();
    // The first server's 15 polls use up what the ConnectAll allows, so the other two are polled
    // once each and all three stay connecting.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "State 1"), 15);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "State 2"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "State 3"), 1);
    std::vector<ServerState> states;
    reg.linker->GetServerStates(&states);
    for (const auto& s : states) EXPECT_EQ(s.state, zor::kSocketConnecting);
}

TEST(RegistryServers, DisconnectAllForgetsConnectionsAndKeepsTheList) {
    FakeRegistry reg;
    reg.Add(MakeFakeServer(5001, 0, 4));
    reg.linker->ConnectAll();
    EXPECT_EQ(reg.linker->DisconnectAll(), r::kOk);
    std::vector<ServerState> states;
    reg.linker->GetServerStates(&states);
    ASSERT_EQ(states.size(), 1u);
    // The id and the state drop back to 0, but the entry stays listed.
    EXPECT_EQ(states[0].serverId, 0);
    EXPECT_EQ(states[0].state, 0);
    std::vector<CameraRange> ranges;
    reg.linker->GetCameraRanges(&ranges);
    EXPECT_TRUE(ranges.empty());
    // Connecting again opens and loads it anew.
    reg.linker->ConnectAll();
    reg.linker->GetCameraRanges(&ranges);
    EXPECT_EQ(ranges.size(), 1u);
}

// The worker's information load of one server waits on that server only: meanwhile the
// queries, the telemetry and the frames of the other server answer as usual.
TEST(RegistryServers, AServerInMidLoadHoldsUpNoQueryOnTheOthers) {
    FakeRegistry reg;
    FakeServer& healthy = reg.Add(MakeFakeServer(5001, 0, 4));
    // The healthy server has a picture for its first camera, which the GetFrames call below must
    // bring.
    healthy.live[0].picture = TestJpeg(64, 48, true);
    FakeServer& slow = reg.Add(MakeFakeServer(5002, 4, 4));
    // Kept connecting through ConnectAll and then turned connected, so that only the worker's
    // round below loads it.
    slow.states = {zor::kSocketConnecting};
    reg.linker->ConnectAll();
    slow.states = {zor::kSocketConnected};
    // Holds the module's Data call, the login of the load, until Release, and lets the test wait
    // until a thread is inside it.
    HeldModuleCall load(*reg.module, {"Data"});
    std::atomic<bool> loaded{false};
    std::thread worker([&] {
        ZORLinker::WorkerCounters counters;
        // One worker round, run on this thread instead of a started worker.
        reg.linker->WorkerWakeUp(counters);
        loaded = true;
    });
    const bool inside = load.WaitUntilInside();
    std::string name;
    // The checks run only if the worker got inside. Either way the release and join run before the
    // ASSERT below, so no joinable thread is destroyed when the test returns.
    if (inside) {
        std::vector<ServerState> states;
        EXPECT_EQ(reg.linker->GetServerStates(&states), r::kOk);
        EXPECT_EQ(reg.linker->GetCameraName(1, &name), r::kOk);
        EXPECT_EQ(name, "Camera 0");
        EXPECT_EQ(reg.linker->CamTele(1, 1, 10, 10, 0), r::kOk);
        unsigned count = 7;
        std::vector<TZorFrame> frames;
        EXPECT_EQ(reg.linker->GetFrames(&count, {1}, &frames, 7), r::kOk);
        EXPECT_EQ(count, 1u);
        // The held load has not finished.
        EXPECT_FALSE(loaded);
    }
    load.Release();
    worker.join();
    ASSERT_TRUE(inside);
    // Once the hold is released, the slow server's first camera, 4 in its own numbering, is named
    // as registry camera 5.
    EXPECT_EQ(reg.linker->GetCameraName(5, &name), r::kOk);
    EXPECT_EQ(name, "Camera 4");
}

// A camera number that no server can hold is answered at once, without waiting for the
// server lock: every try of the lock costs at least a millisecond, so waiting for it busy
// would take 175 ms per call at the least.
TEST(RegistryServers, ACameraNumberOutOfRangeWaitsForNoLock) {
    FakeRegistry reg;
    reg.Add(MakeFakeServer(5001, 0, 4));
    const int cameras[] = {0, -1, 2050, 100000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    // 175 ms for each of two calls per camera over 6 cameras gives 2100 ms. The test allows half
    // of that, 1050 ms, for all of them together.
    const auto busyMinimum = std::chrono::milliseconds(175) * 2 * static_cast<int>(std::size(cameras));
    ServerLockHeld held(reg);
    ASSERT_TRUE(held.Held());
    const auto start = std::chrono::steady_clock::now();
    for (const int camera : cameras) {
        SCOPED_TRACE(camera);
        int id = 7;
        EXPECT_EQ(reg.linker->GetServerIdOfCamera(camera, &id), r::kFailed);
        // A failed lookup leaves the outputs as they were.
        EXPECT_EQ(id, 7);
        std::string host = "kept";
        std::string password;
        int port = 0;
        int traffic = 0;
        EXPECT_EQ(reg.linker->GetServerOfCamera(camera, &host, &password, &port, &traffic), r::kFailed);
        EXPECT_EQ(host, "kept");
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), (busyMinimum / 2).count());
}

// A ConnectAll run again loads a connected server anew; when the worker finds the connection
// lost while that load waits, the load's late answer leaves the server as the worker found it:
// not connected and without cameras.
TEST(RegistryServers, ALoadDoesNotUndoALostConnectionFoundMeanwhile) {
    FakeRegistry reg;
    FakeServer& s = reg.Add(MakeFakeServer(5001, 0, 4));
    ASSERT_EQ(reg.linker->ConnectAll(), r::kOk);
    // The second ConnectAll's poll finds it connected, the worker's check then lost.
    s.states = {zor::kSocketConnected, zor::kSocketHostUnreachable};
    // Reset so the next poll gets the first of these states.
    s.stateCalls = 0;
    HeldModuleCall load(*reg.module, {"Data"});
    // The second ConnectAll loads the connected server again and stops inside the held Data call.
    std::thread connecting([&] { reg.linker->ConnectAll(); });
    const bool loading = load.WaitUntilInside();
    if (loading) {
        ZORLinker::WorkerCounters counters;
        // A worker round runs while the load is held and finds the connection lost.
        reg.linker->WorkerWakeUp(counters);
    }
    load.Release();
    connecting.join();
    // Asserted only after the join, so that no joinable thread is destroyed if it fails.
    ASSERT_TRUE(loading);

    std::vector<ServerState> states;
    ASSERT_EQ(reg.linker->GetServerStates(&states), r::kOk);
    // The late load puts the server back neither to connected nor to having cameras.
    EXPECT_EQ(states[0].state, zor::kSocketHostUnreachable);
    std::vector<CameraInfo> infos;
    ASSERT_EQ(reg.linker->GetCameraInfos(&infos), r::kOk);
    EXPECT_TRUE(infos.empty());
}
