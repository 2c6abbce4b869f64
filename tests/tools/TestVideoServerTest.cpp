// The test video server over real connections: login, commands, faults and connections.
#include "TestServerFixture.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

using namespace testsupport;
using namespace std::chrono_literals;

// A wrong code is refused without closing the connection, as the status request that follows still
// gets an answer.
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
    // The login body decodes as TServerData: the fixture's server has cameras 16 to 23, so 8
    // cameras, with flags set at indexes 0..7 and clear at 8.
    ASSERT_TRUE(zor::DecodeRecord(login->body.data(), login->body.size(), data));
    EXPECT_EQ(data.firstCamera, 16);
    EXPECT_EQ(data.lastCamera, 23);
    EXPECT_EQ(data.cameraCount, 8);
    EXPECT_EQ(data.cameraFlags[7], 1);
    EXPECT_EQ(data.cameraFlags[8], 0);
    EXPECT_EQ(data.rights[1], 1);
}

// Scenario lengths are sent as set even when larger than the real data. The reader sums at24 and
// at32, so the login reply here is read as 200 + 1000 = 1200 body bytes.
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
    // The header announces 10,000,000 bytes, but only the at24 part is read. If the large part had
    // been sent, the next reply would not read as a kProtocolItemCount header.
    const auto again = Exchange(client, h, {}, First24);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->header.at32, 10'000'000);
    const auto next = Exchange(client, Header(cmd::kProtocolItemCount), {}, NoParts);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->header.command, cmd::kProtocolItemCount);
}

TEST_F(TestServerFixture, CameraNamesAsSet) {
    // Camera 16 (index 0) keeps its default name. The others are set to empty, 200 bytes with no
    // terminator, and two bytes; camera 40 lies outside the server's range and gets an empty body.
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
    // The default name is expected with its zero terminator.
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
    // NoParts reads no body. The reply comes without the 16 announced bytes ever being sent, and
    // the request is recorded with an empty payload.
    answer = Exchange(*client, desk, {}, NoParts);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.at28, 1);

    zor::PacketHeader event = Header(cmd::kExternalEvent);
    event.at12 = 16;
    event.at32 = 86400;
    answer = Exchange(*client, event, {}, NoParts);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.at24, 1);

    // Recording may lag behind the reply, so the test waits until the external event is recorded
    // before it takes the list.
    ASSERT_TRUE(server_->WaitForCommand(cmd::kExternalEvent, 1, 2000ms));
    const auto requests = server_->Requests();
    // Returns the first recorded request with that command, or a default RecordedRequest if there
    // is none.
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
    // The write carries a 4-byte name and 3 data bytes, as at24 and at28 announce, 7 payload bytes
    // in all. Reading with just the name returns the stored data.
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
    // at24 = 1 and at44 = 2 announce 3 payload bytes. The read sums all six length fields, so it
    // gets back at44 = 2 and the same 3 bytes.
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
    // The queued event was handed out once, so a second request finds the queue empty and gets a
    // zero length.
    event = Exchange(*client, Header(cmd::kProtocolEvent), {}, First24);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->header.at24, 0);

    // The first and last camera are positions within the server, as the registry sends them
    // (the server's cameras are indexes 16..23).
    struct IndexCase {
        std::int32_t first, last;
        std::uint8_t firstMinute;
    };
    // Bits count from the requested first camera. So 0..1 and 6..7 give 3, 7..8 gives 1 because
    // position 8 is past the eight cameras, and 16..17 gives 0.
    const IndexCase indexCases[] = {{0, 1, 3}, {6, 7, 3}, {7, 8, 1}, {16, 17, 0}};
    for (const auto& c : indexCases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        zor::PacketHeader index = Header(cmd::kArchiveIndex);
        index.at28 = 60;
        index.at32 = c.first;
        index.at36 = c.last;
        // The window runs from 30 s before kStart to 3570 s after it, 3600 s in all, and the reply
        // must be 120 bytes.
        index.at56 = kStart - 30 * kSecond;
        index.at64 = kStart + 3570 * kSecond;
        auto minutes = Exchange(*client, index, {}, First24);
        ASSERT_TRUE(minutes);
        ASSERT_EQ(minutes->body.size(), 120u);
        EXPECT_EQ(minutes->body[0], c.firstMinute);  // a bit for each camera with frames in the first minute
        EXPECT_EQ(minutes->body[2], 0);
    }
}

TEST_F(TestServerFixture, FaultSwitchesPerCommand) {
    auto client = Client();
    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        // A count of 1 spoils only the next reply to that command, as the second
        // kProtocolItemCount exchange shows.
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

    // The 200 ms timeout lets the reply withheld by the Silence fault fail quickly. The next
    // status request is answered because the fault was for one reply.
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
    // Raw Send and Receive are used because the reply announces 96 bytes but only the first 48
    // arrive before the server closes.
    ASSERT_TRUE(client->Send(MakeRequest(Header(cmd::kCameraStatus))));
    const auto header = client->ReceiveHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->at24, 96);
    EXPECT_TRUE(client->Receive(48));
    EXPECT_TRUE(client->PeerClosed());

    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.faults[cmd::kWatchdog] = {testserver::Fault::Close, -1};
    });
    // A fresh client is used, and the Close fault ends its connection as soon as a watchdog
    // request arrives.
    auto other = Client();
    ASSERT_TRUE(other->Send(MakeRequest(Header(cmd::kWatchdog))));
    EXPECT_TRUE(other->PeerClosed());
}

TEST_F(TestServerFixture, ReplyDelayHoldsBackEveryReplyAndSilenceAnswersNothing) {
    auto client = Client();
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.replyDelay = 300ms; });
    // The delay applies to every reply, so it is checked on two in a row.
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(Exchange(*client, Header(cmd::kCameraStatus), {}, First24));
        EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
    }

    // A silent server reads on and records, but answers neither a login nor anything else.
    server_->GetScenario().Change([](testserver::ScenarioState& s) {
        s.replyDelay = 0ms;
        s.silent = true;
    });
    // Clearing the list means the waits below count only requests made while the server is silent.
    server_->ClearRequests();
    RawClient quick(std::chrono::milliseconds(300));
    ASSERT_TRUE(quick.Connect(server_->Port()));
    EXPECT_FALSE(Login(quick));
    // The main client waits with its own longer timeout and still gets nothing.
    EXPECT_FALSE(Exchange(*client, Header(cmd::kCameraStatus), {}, First24));
    EXPECT_TRUE(server_->WaitForCommand(cmd::kCameraStatus, 1, Scaled(5000ms)));
    EXPECT_TRUE(server_->WaitForCommand(cmd::kLogin, 1, Scaled(5000ms)));
    EXPECT_FALSE(quick.PeerClosed());

    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.silent = false; });
    // Once silence is off, the same connection logs in, so the unanswered login left nothing in
    // the way.
    EXPECT_TRUE(Login(quick));
}

TEST_F(TestServerFixture, TrickleSendsEveryReplyAtItsRateAndWhole) {
    auto client = Client();
    const auto whole = Exchange(*client, Header(cmd::kCameraStatus), {}, First24);
    ASSERT_TRUE(whole);
    constexpr long kRate = 2000;
    server_->GetScenario().Change([](testserver::ScenarioState& s) { s.trickleBytesPerSecond = kRate; });
    const auto sent = std::chrono::steady_clock::now();
    const auto trickled = Exchange(*client, Header(cmd::kCameraStatus), {}, First24);
    ASSERT_TRUE(trickled);
    // The first byte goes at once, each later one 1/rate after the one before.
    const double bytes = static_cast<double>(zor::kHeaderSize + trickled->body.size());
    // With only the 80-byte header, the bound would be 79 / 2000 = 39.5 ms; the body bytes add 0.5
    // ms each.
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), (bytes - 1) / kRate);
    EXPECT_EQ(trickled->body, whole->body);
    EXPECT_EQ(trickled->header.at24, whole->header.at24);
}

TEST_F(TestServerFixture, BadTotalLengthClosesOnlyThatConnection) {
    auto good = Client();
    struct Case {
        const char* name;
        std::uint32_t total;
    };
    // 79 is one byte below the 80-byte header. Each bad connection must be closed while the good
    // one still gets a live answer.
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
    // The request is an 80-byte header plus 20 payload bytes. Only 90 bytes are sent, so the
    // request stops 10 bytes short and the client waits to be dropped.
    const auto request = MakeRequest(LoginHeader(), std::vector<std::uint8_t>(20, 0));
    ASSERT_TRUE(client.Send(std::vector<std::uint8_t>(request.begin(), request.begin() + 90)));
    EXPECT_TRUE(client.PeerClosed());
}

TEST_F(TestServerFixture, SurvivesRandomAndTruncatedRequestsWhileServingPictures) {
    std::atomic<bool> done{false};
    std::atomic<int> pictures{0};
    std::atomic<int> failures{0};
    // A second connection keeps asking for live pictures of cameras 16 and 17 during the whole
    // run. An answer counts only if it holds both records.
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
    // A fixed seed makes every run send the same requests.
    std::mt19937 random(1234);
    const std::uint16_t commands[] = {cmd::kLogin,    cmd::kWatchdog,   cmd::kLivePictures, cmd::kWriteSchedule,
                                      cmd::kWriteConfig, cmd::kReadConfig, 0x0123,           0x0624,
                                      cmd::kArchiveIndex, cmd::kTelemetry, 0x7777};
    // Sixty fuzzing connections, each sending five requests; only the even rounds log in first.
    for (int round = 0; round < 60; ++round) {
        RawClient fuzz(std::chrono::milliseconds(300));
        ASSERT_TRUE(fuzz.Connect(server_->Port()));
        if (round % 2 == 0) Login(fuzz);
        for (int n = 0; n < 5; ++n) {
            zor::PacketHeader h = Header(commands[random() % std::size(commands)], random() % 2 ? 715 : 0);
            std::int32_t* fields[] = {&h.at12, &h.at24, &h.at28, &h.at32, &h.at36, &h.at40, &h.at44, &h.at52};
            for (auto* f : fields) {
                // Each field gets a random full value for pick 0, -1 for pick 1, and 0..299 for
                // picks 2 and 3, so small values come half the time.
                const int pick = static_cast<int>(random() % 4);
                *f = pick == 0 ? static_cast<std::int32_t>(random()) : pick == 1 ? -1 : static_cast<std::int32_t>(random() % 300);
            }
            h.at16 = kStart + static_cast<double>(random() % 100 - 50) * kSecond;
            std::vector<std::uint8_t> payload(random() % 400);
            for (auto& b : payload) b = static_cast<std::uint8_t>(random());
            auto bytes = MakeRequest(h, payload);
            if (random() % 4 == 0) bytes.resize(random() % bytes.size());  // truncated: the server waits for the rest
            // One request in eight also has the 32-bit little-endian field at offset 4 overwritten
            // with a random value.
            if (random() % 8 == 0) zor::WriteLE<std::uint32_t>(bytes.data() + 4, static_cast<std::uint32_t>(random()));
            if (!fuzz.Send(bytes)) break;
        }
        fuzz.Close();
    }
    // More than 50 recorded requests shows that the fuzzing reached the server before the viewer
    // is checked.
    ASSERT_TRUE(server_->WaitForRequests([](const auto& r) { return r.size() > 50; }, 5000ms));
    // At least three more pictures must arrive within 5 s after the fuzzing, and no live request
    // may have failed at any time.
    const int before = pictures;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pictures < before + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    done = true;
    viewer.join();
    EXPECT_GE(pictures, before + 3);
    EXPECT_EQ(failures, 0);
}

TEST_F(TestServerFixture, RefusedAndDroppedConnections) {
    // Refusing makes connecting fail; dropping lets a connection be made and then closes it.
    // DropConnections closes the connections already open, as the last check shows.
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
    // A second server with 3 cameras from 100 gets its own port and reports the range 100..102.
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
    // Stopping twice must not fail, and the first server keeps serving pictures afterwards.
    second->Stop();
    EXPECT_TRUE(Live(*Client(), {Want(16)}, 715));
}

}  // namespace
