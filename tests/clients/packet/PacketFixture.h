#pragma once
// A packet-protocol handler over the fakes, real frame stores and one session, with helpers
// that send a request and split what came back into header, records and body.
#include "PacketWorld.h"
#include "TestFrames.h"

#include "tools/testserver/JpegEncoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Server cameras 5, 6 and 7 are shown as client cameras 11, 12 and 13.
constexpr int kFirstClient = 11;
const std::string kPassword = "secret12";
const std::string kNoRights = "norights";
const std::string kOnly12 = "only12  ";

// The archive commands, and times around the archive tests' start (OLE days).
constexpr std::uint16_t kOpen = 0x0110, kInfo = 0x0111, kFind = 0x0112, kClose = 0x011F, kNext = 0x0123,
                        kPrevious = 0x0124;
constexpr double kBase = 45000.5;
constexpr double kSecond = 1.0 / 86400;

struct PacketReply {
    zor::PacketHeader header;
    std::vector<std::uint8_t> records;  // what followed the header in its block
    std::vector<std::uint8_t> body;
    std::size_t blocks = 0;
};

class PacketFixture : public ::testing::Test, protected PacketWorld {
protected:
    PacketFixture() {
        helper.SetRenumbering({{5, 11}, {6, 12}, {7, 13}});
        testsupport::FakeUser all;
        all.password = kPassword;
        testsupport::FakeUser none;
        none.password = kNoRights;
        none.archive = none.tele = 0;
        testsupport::FakeUser only;
        only.password = kOnly12;
        only.allCameras = false;
        only.cameras = {12};
        for (const auto& user : {all, none, only}) helper.AddUser(user);
        MakeProxy();
    }

    PacketReply Send(const std::vector<std::uint8_t>& request) { return SendOn(session, request); }

    PacketReply SendOn(std::shared_ptr<meta::SessionInfo>& on, const std::vector<std::uint8_t>& request) {
        EXPECT_EQ(proxy->OnData(1, on, request.data(), request.size()), 0u);
        std::vector<testsupport::RecordingClientsPool::Block> blocks = sender.Take();
        PacketReply reply;
        reply.blocks = blocks.size();
        if (blocks.empty() || blocks[0].bytes.size() < zor::kHeaderSize) {
            ADD_FAILURE() << "no reply header";
            return reply;
        }
        reply.header = DecodeReply(blocks[0].bytes);
        reply.records.assign(blocks[0].bytes.begin() + zor::kHeaderSize, blocks[0].bytes.end());
        if (blocks.size() > 1) reply.body = blocks[1].bytes;
        EXPECT_LE(blocks.size(), 2u);
        return reply;
    }

    PacketReply Login(const std::string& code = kPassword, int clientType = 0) {
        return Send(MakeRequest(LoginHeader(code, clientType)));
    }

    // The reply of a failed check: nothing but the echoed +0 and +8.
    static void ExpectBare(const PacketReply& reply, const zor::PacketHeader& request) {
        zor::PacketHeader bare;
        bare.magic = request.magic;
        bare.command = request.command;
        bare.protocolWord = request.protocolWord;
        std::vector<std::uint8_t> expected;
        zor::AppendHeader(expected, bare);
        std::vector<std::uint8_t> got;
        zor::AppendHeader(got, reply.header);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(reply.records.empty());
        EXPECT_EQ(reply.blocks, 1u);
    }

    std::shared_ptr<meta::SessionInfo> session = std::make_shared<meta::SessionInfo>();
};
