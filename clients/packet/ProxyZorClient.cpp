/*
 * Dispatches each packet-protocol request to its handler and sends the reply. OnData checks the
 * frame, resets the session's reply buffers, and builds a PacketRequest and a bare reply. The
 * handler found from the 32-bit command word fills both buffers. OnData then encodes the header
 * into the first bytes of replyHeader and sends it, followed by replyBody when that is not empty.
 * A file-scope pointer to the quality of the most recently constructed instance lets the static
 * SetJpegQuality reach it.
 */
#include "clients/packet/ProxyZorClient.h"

#include "clients/interfaces/InterfaceConnectedClientsPool.h"
#include "clients/packet/ArchiveIndex.h"
#include "clients/packet/ArchivePlayback.h"
#include "clients/packet/LivePictures.h"
#include "clients/packet/PacketRequest.h"
#include "clients/packet/PacketServices.h"
#include "clients/packet/SessionCommands.h"
#include "clients/session/SessionInfo.h"
#include "serverlink/protocol/PacketCommands.h"
#include "serverlink/protocol/PacketProtocol.h"

#include <algorithm>
#include <mutex>

namespace zor_stuff {

namespace {

// The handler that the settings reach. The lock makes "is there one" and the store a single
// step against the destructor, so a slider moved during shutdown never writes into a
// destroyed object.
std::mutex instanceLock;
// Points at the jpegQuality of the most recently constructed instance; it is null once that
// instance is destroyed.
std::atomic<int>* instanceQuality = nullptr;

// Archive type 0 is the one served; the session's slot stands in for it at the registry.
constexpr std::uint32_t ArchiveType0(zor::ArchiveOp op) { return 0x0100u + static_cast<std::uint32_t>(op); }

using Handler = void (*)(const PacketRequest&, zor::PacketHeader&, meta::SessionInfo&, const PacketServices&);

// Next frame and previous frame share one reader and differ only in the direction flag.
void ArchiveNext(const PacketRequest& r, zor::PacketHeader& h, meta::SessionInfo& s, const PacketServices& p) {
    HandleArchiveRead(r, h, s, p, true);
}
void ArchivePrevious(const PacketRequest& r, zor::PacketHeader& h, meta::SessionInfo& s, const PacketServices& p) {
    HandleArchiveRead(r, h, s, p, false);
}

// The commands served, by the 32-bit value at +8; anything else gets the bare header.
Handler FindHandler(std::uint32_t command) {
    switch (command) {
    case zor::command::kLogin: return HandleLogin;
    case zor::command::kWatchdog: return HandleWatchdog;
    case zor::command::kExternalEvent: return HandleExternalEvent;
    case zor::command::kCameraStatus: return HandleCameraStatus;
    case zor::command::kExternalEventX: return HandleExternalEventX;
    case zor::command::kCameraName: return HandleCameraName;
    case zor::command::kReadCameraParams: return HandleCameraParameters;
    case zor::command::kArchiveIndex: return HandleArchiveIndex;
    case zor::command::kLivePictures: return HandleLivePictures;
    case zor::command::kSingleLivePicture: return HandleSingleLivePicture;
    case zor::command::kTelemetry: return HandleTelemetry;
    case zor::command::kDeskSwitch: return HandleDeskSwitch;
    case ArchiveType0(zor::ArchiveOp::Open): return HandleArchiveOpen;
    case ArchiveType0(zor::ArchiveOp::Info): return HandleArchiveInfo;
    case ArchiveType0(zor::ArchiveOp::Find): return HandleArchiveFind;
    case ArchiveType0(zor::ArchiveOp::Close): return HandleArchiveClose;
    case ArchiveType0(zor::ArchiveOp::NextFrame): return ArchiveNext;
    case ArchiveType0(zor::ArchiveOp::PrevFrame): return ArchivePrevious;
    // Unknown commands still get a reply: the bare header with total length 0.
    default: return nullptr;
    }
}

}  // namespace

ProxyZorClient::ProxyZorClient(interfaces::InterfaceConnectedClientsPool* sender,
                               interfaces::InterfaceAccessControl* accessControl,
                               interfaces::InterfaceZorHelper* helper,
                               std::shared_ptr<IZorServerManager> serverManager,
                               std::shared_ptr<FrameStorage> liveFrameStore,
                               std::shared_ptr<FrameStorage> archiveFrameStore,
                               std::shared_ptr<ArchiveSessionProvider> archiveSlotProvider)
    : sender(sender),
      accessControl(accessControl),
      helper(helper),
      serverManager(std::move(serverManager)),
      liveFrameStore(std::move(liveFrameStore)),
      archiveFrameStore(std::move(archiveFrameStore)),
      archiveSlotProvider(std::move(archiveSlotProvider)) {
    // A newer instance takes over the pointer from an older one.
    std::lock_guard<std::mutex> lock(instanceLock);
    instanceQuality = &jpegQuality;
}

ProxyZorClient::~ProxyZorClient() {
    std::lock_guard<std::mutex> lock(instanceLock);
    // Cleared only while it still points here, so destroying an older instance keeps the newer one
    // reachable.
    if (instanceQuality == &jpegQuality) instanceQuality = nullptr;
}

void ProxyZorClient::SetJpegQuality(int quality) {
    std::lock_guard<std::mutex> lock(instanceLock);
    // For example, 0 becomes 1 and 150 becomes 100; with no live instance the value is dropped.
    if (instanceQuality) instanceQuality->store(std::clamp(quality, 1, 100), std::memory_order_relaxed);
}

PacketServices ProxyZorClient::Services() const {
    return PacketServices{helper,
                          serverManager.get(),
                          liveFrameStore.get(),
                          archiveFrameStore.get(),
                          archiveSlotProvider.get(),
                          jpegQuality.load(std::memory_order_relaxed)};
}

std::size_t ProxyZorClient::GetHeaderSize() { return zor::kHeaderSize; }

std::size_t ProxyZorClient::OnData(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session,
                                   const std::uint8_t* data, std::size_t length) {
    // With no session or no data nothing is sent and no more bytes are asked for.
    if (!session || !data) return 0;
    // The listener refuses what passes its buffer; a whole request handed over directly is served.
    const zor::FrameCheck frame = zor::CheckRequestFrame(data, length, zor::kMaxClientRequestLength);
    // A header alone returns the count of missing body bytes and sends nothing.
    if (frame.missing > 0) return frame.missing;
    meta::SessionInfo& s = *session;
    meta::PacketWork& packet = s.Packet();
    // Reserves the header bytes at the front: record handlers append behind them, and the encoded
    // header overwrites them at the end.
    packet.replyHeader.assign(zor::kHeaderSize, 0);
    // Cleared for each request, so a handler that appends nothing leads to a header-only reply.
    packet.replyBody.clear();
    const PacketRequest request(data, length);

    zor::PacketHeader reply = request.BareReply();
    if (Handler handler = FindHandler(request.CommandWord())) handler(request, reply, s, Services());
    std::uint8_t header[zor::kHeaderSize];
    zor::EncodeHeader(reply, header);
    // Overwrites only the first header-sized bytes and keeps any records appended behind them.
    std::copy(header, header + zor::kHeaderSize, packet.replyHeader.begin());
    sender->SendToClient(clientId, packet.replyHeader);
    if (!packet.replyBody.empty()) sender->SendToClient(clientId, packet.replyBody);
    return 0;
}

void ProxyZorClient::OnDisconnect(unsigned, std::shared_ptr<meta::SessionInfo>& session) {
    if (!session) return;
    // Runs for every disconnect, whether or not the session ever opened an archive.
    ReleaseArchiveSlot(*session, Services());
}

}  // namespace zor_stuff
