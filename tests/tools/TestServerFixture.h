/*
 * A gtest fixture that starts a test video server before each test, with cameras 16 to 23, the
 * password "Secret", the fixture media, one-second frames, a 20-frame archive and a manual clock
 * the tests move. Client() connects a RawClient and logs in. Exchange sends a request and reads a
 * reply header, then as many body bytes as a caller-given function derives from that header. Live
 * builds on Exchange for live pictures: it sends a block of records, reads the reply's record
 * block, and then reads the parts whose lengths those records give.
 */
#pragma once
// The fixture of the test video server's socket tests: a server on 127.0.0.1 with an
// injected clock, and a raw client's exchanges.
#include "RawClient.h"
#include "common/TextHelpers.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestPaths.h"
#include "tools/testserver/TestVideoServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace testsupport {

namespace cmd = zor::command;

constexpr double kStart = 46000.5;
constexpr double kSecond = 1.0 / 86400.0;

// Only Live fills records. Exchange leaves it empty and puts everything after the header in body.
struct Answer {
    zor::PacketHeader header;
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> body;
};

class TestServerFixture : public ::testing::Test {
protected:
    // Every test starts with cameras 16 to 23: first camera 16, eight cameras.
    void SetUp() override { server_ = StartServer(16, 8); }

    // Start failing is reported but does not stop the test, and the server is returned either way.
    // The 300 ms partial-request timeout sits well inside RawClient's default 3-second deadline.
    std::unique_ptr<testserver::TestVideoServer> StartServer(int first, int count) {
        testserver::ServerOptions options;
        options.password = "Secret";
        options.firstCamera = first;
        options.cameraCount = count;
        options.fixturesFolder = testsupport::FixturesFolder();
        options.clock = &clock_;
        options.frameSeconds = 1.0;
        options.archiveFrames = 20;
        options.partialRequestTimeout = std::chrono::milliseconds(300);
        auto server = std::make_unique<testserver::TestVideoServer>(options);
        EXPECT_TRUE(server->Start());
        return server;
    }

    // Position counts from the server's first camera (position 0 is camera 16 here). profiles.at
    // throws std::out_of_range for a position the scenario does not have.
    void SetProfile(int position, testserver::CameraProfile profile) {
        server_->GetScenario().Change([&](testserver::ScenarioState& s) { s.profiles.at(position) = profile; });
    }

    // The default protocol word 715 is the one under which the tests read 72-byte live records.
    // Passing 0 gives the 48-byte form.
    static zor::PacketHeader Header(std::uint16_t command, std::uint16_t word = 715) {
        zor::PacketHeader h;
        h.command = command;
        h.protocolWord = word;
        return h;
    }

    // Login uses protocol word 0 and copies exactly 8 bytes of the normalized password into the
    // access code.
    static zor::PacketHeader LoginHeader(const std::string& password = "Secret") {
        zor::PacketHeader h = Header(cmd::kLogin, 0);
        const std::string code = NormalizePassword(password);
        std::memcpy(h.accessCode.data(), code.data(), 8);
        return h;
    }

    // The reply's at24 bytes are read and discarded, with a negative value read as zero, so the
    // connection is left at the next reply. Login counts as successful only when at28 is 1. A
    // failed send or receive, or a timeout, also returns false.
    static bool Login(RawClient& client, const std::string& password = "Secret") {
        if (!client.Send(MakeRequest(LoginHeader(password)))) return false;
        const auto reply = client.ReceiveHeader();
        if (!reply || !client.Receive(static_cast<std::size_t>(std::max(reply->at24, 0)))) return false;
        return reply->at28 == 1;
    }

    // Connects and logs in.
    std::unique_ptr<RawClient> Client() {
        // EXPECT rather than ASSERT: a failed connect or login is reported, and the client is
        // still returned to the test.
        auto client = std::make_unique<RawClient>();
        EXPECT_TRUE(client->Connect(server_->Port()));
        EXPECT_TRUE(Login(*client));
        return client;
    }

    // Sends a request and reads a reply whose parts follow the header as `partLengths` says.
    static std::optional<Answer> Exchange(RawClient& client, const zor::PacketHeader& request,
                                          const std::vector<std::uint8_t>& payload,
                                          std::size_t (*bodyLength)(const zor::PacketHeader&)) {
        // bodyLength picks how much follows the header. First24 takes at24, NoParts takes nothing,
        // and the archive tests add at40 and at44. Any send or receive failure returns nothing.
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

    // A negative at24 is clamped to zero, so it cannot turn into a huge size_t read.
    static std::size_t First24(const zor::PacketHeader& h) { return static_cast<std::size_t>(std::max(h.at24, 0)); }
    static std::size_t NoParts(const zor::PacketHeader&) { return 0; }

    // The record size comes from the reply's own protocol word. Only whole records are decoded and
    // a trailing partial record is dropped: 144 bytes at 72 a record give 2 records, and 100 bytes
    // give 1.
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
        // at12 carries the record count and at24 the byte length of the record block, the same
        // fields the reply uses. The reply's record block is read through First24 and then moved
        // out of body into records.
        zor::PacketHeader h = Header(cmd::kLivePictures, word);
        std::vector<std::uint8_t> payload;
        for (const auto& r : records) zor::AppendLiveRecord(payload, r, zor::LiveRecordSize(word));
        h.at12 = static_cast<std::int32_t>(records.size());
        h.at24 = static_cast<std::int32_t>(payload.size());
        auto answer = Exchange(client, h, payload, First24);
        if (!answer) return std::nullopt;
        answer->records = std::move(answer->body);
        // The part order follows the reply's word, not the request's, because the server may
        // answer in another record form (see liveReplyWord in the tests).
        const bool extendedReply = zor::LiveRecordSize(answer->header.protocolWord) == zor::kCamReqExSize;
        // The part lengths of all records are summed and then read in one call. Zero returns an
        // empty body at once.
        std::uint64_t parts = 0;
        for (const auto& r : RecordsOf(*answer)) parts += zor::LivePartsSize(zor::LivePartOrder(r, extendedReply));
        const auto body = client.Receive(parts);
        if (!body) return std::nullopt;
        answer->body = *body;
        return answer;
    }

    // The defaults of 3840x2400 are the asked maximum size, so large they do not shrink the test
    // pictures. extendedMarker is set to 1 on every wanted record.
    static zor::TRealCamReqFromServerEX Want(std::int32_t camera, std::int32_t width = 3840, std::int32_t height = 2400) {
        zor::TRealCamReqFromServerEX r;
        r.camera = camera;
        r.width = width;
        r.height = height;
        r.extendedMarker = 1;
        return r;
    }

    // clock_ is declared before server_, so it is built first and destroyed after the server that
    // holds its address.
    testsupport::ManualClock clock_{kStart};
    std::unique_ptr<testserver::TestVideoServer> server_;
};

// n must be at least 4, but only the first three bytes, FF D8 FF, are compared.
inline bool IsJpeg(const std::uint8_t* p, std::size_t n) { return n >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF; }


}  // namespace testsupport
