// Any bytes as the stream of one packet-protocol connection, framed as the listener frames
// it: every request gets exactly one reply header, then exactly the parts that header
// announces, and nothing is read outside the request.
#include "tests/clients/packet/PacketWorld.h"
#include "tests/clients/packet/TestFrames.h"
#include "serverlink/protocol/PacketProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The listener's read buffer holds a header and at most this much body.
constexpr std::size_t kMaxBody = zor::kMaxClientRequestLength - zor::kHeaderSize;

struct World : PacketWorld {
    World() {
        // Server cameras 1..4 as client cameras 1..4; the seeds log in with "secret12".
        helper.SetRenumbering({{1, 1}, {2, 2}, {3, 3}, {4, 4}});
        testsupport::FakeUser user;
        user.password = "secret12";
        helper.AddUser(user);
        CameraInfo info;
        info.camera = 2;
        info.alarmByte = 1;
        helper.SetCameraInfos({info});
        ServerState server;
        server.serverId = 1;
        server.firstCamera = 1;
        server.lastCamera = 4;
        server.cameraCount = 4;
        registry->servers = {server};
        registry->names = {{1, "one"}, {3, std::string(80, 'n')}};
        for (int k = 1; k <= 12; ++k) registry->archive.push_back(JpegFrame(1 + k % 2, 45000.5 + k / 86400.0, 64, 48));
        TZorFrame one = JpegFrame(1, 45000.25, 64, 48);
        TZorFrame three = JpegFrame(3, 45000.5, 32, 24);
        live->Put(one, {IsFrameOfCamera, 1});
        live->Put(three, {IsFrameOfCamera, 3});
        MakeProxy();
    }
};

// The bytes the reply announces after its header block, by command.
std::uint64_t AnnouncedBody(const zor::PacketHeader& reply, const std::vector<std::uint8_t>& headerBlock) {
    switch (reply.command | (static_cast<std::uint32_t>(reply.protocolWord) << 16)) {
    case zor::command::kWatchdog:
        return reply.at52 > 0 ? static_cast<std::uint64_t>(reply.at52) * zor::kCamAlarmDataSize : 0;
    case zor::command::kLivePictures: {
        const auto live = zor::ReadView<zor::LivePicturesReply>(reply);
        if (headerBlock.size() - zor::kHeaderSize != static_cast<std::size_t>(live.recordBlockLength)) std::abort();
        std::uint64_t parts = 0;
        for (std::size_t at = zor::kHeaderSize; at < headerBlock.size(); at += zor::kCamReqSize) {
            zor::TRealCamReqFromServer record;
            if (!zor::DecodeRecord(headerBlock.data() + at, headerBlock.size() - at, record)) std::abort();
            if (record.part3Length <= 0) std::abort();
            parts += static_cast<std::uint64_t>(record.part3Length);
        }
        return parts;
    }
    case 0x0123:
    case 0x0124: return static_cast<std::uint64_t>(zor::ReadView<zor::ArchiveFrameReply>(reply).pictureLength);
    case zor::command::kExternalEvent:
    case 0x0110:
    case 0x0112: return 0;
    default: return reply.at24 > 0 ? static_cast<std::uint64_t>(reply.at24) : 0;
    }
}

void CheckReply(testsupport::RecordingClientsPool& sender) {
    const std::vector<testsupport::RecordingClientsPool::Block> blocks = sender.Take();
    if (blocks.empty() || blocks.size() > 2 || blocks[0].bytes.size() < zor::kHeaderSize) std::abort();
    const zor::PacketHeader reply = DecodeReply(blocks[0].bytes);
    if (reply.totalLength != 0) std::abort();
    if (reply.command != zor::command::kLivePictures && blocks[0].bytes.size() != zor::kHeaderSize) std::abort();
    const std::uint64_t body = AnnouncedBody(reply, blocks[0].bytes);
    if ((body == 0) != (blocks.size() == 1)) std::abort();
    if (body != 0 && blocks[1].bytes.size() != body) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    auto session = std::make_shared<meta::SessionInfo>();
    // One buffer as the connection's, so a request never sees bytes past what it was given.
    std::vector<std::uint8_t> buffer;
    std::size_t at = 0;
    while (size - at >= zor::kHeaderSize) {
        buffer.assign(data + at, data + at + zor::kHeaderSize);
        at += zor::kHeaderSize;
        const std::size_t missing = world.proxy->OnData(7, session, buffer.data(), buffer.size());
        if (missing > kMaxBody) break;
        if (missing > 0) {
            if (!world.sender.Take().empty()) std::abort();
            if (size - at < missing) break;
            buffer.insert(buffer.end(), data + at, data + at + missing);
            at += missing;
            world.proxy->OnData(7, session, buffer.data(), buffer.size());
        }
        CheckReply(world.sender);
    }
    world.proxy->OnDisconnect(7, session);
    world.proxy->OnDisconnect(7, session);
    world.sender.Take();
    world.registry->ClearCalls();
    return 0;
}
