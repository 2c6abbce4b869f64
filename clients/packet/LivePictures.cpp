/*
 * Serves live JPEG pictures for two commands: a batch request holding one record per camera, and a
 * single-camera request. Both turn the wire index into a server camera, ask the bridge to start
 * that camera, and then pull a snapshot from the live frame store into the session's replyBody.
 * The batch command also appends one reply record per picture to replyHeader, behind the header
 * bytes that OnData reserves. Both store the picture time per camera in lastFrameTime.
 */
#include "clients/packet/LivePictures.h"

#include "clients/frames/FrameStorage.h"
#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/packet/ClientCamera.h"
#include "serverlink/protocol/HeaderViews.h"
#include "serverlink/protocol/ZorRecords.h"

#include <mutex>
#include <shared_mutex>

namespace zor_stuff {

namespace {

// Only these types may be served a camera's cheaper stream for small pictures.
bool IsLegacyPlayer(int clientType) { return clientType >= 1 && clientType <= 3; }

bool CarriesRetiringMarker(const zor::TRealCamReqFromServer& record) {
    // Any one of these values in a record from a type-0 client retires that client from live
    // pictures.
    return record.part4Length == 2 || record.part4Length == 3 || record.part3Length == -1;
}

// Carries the requested size and the client's last time in, and brings the picture's real size and
// time out.
struct Snapshot {
    int width = 0;
    int height = 0;
    double time = 0;
};

// Appends the newest picture of a server camera to replyBody when it is newer than lastTime.
bool TakeLiveSnapshot(meta::SessionInfo& session, const PacketServices& services, int serverCamera,
                      Snapshot& snapshot) {
    meta::PacketWork& packet = session.Packet();
    int camera = 0;
    auto& work = packet.snapshotBuffers;
    // The picture is written at offset replyBody.size(), so several pictures follow one another in
    // one body. Width, height and time come back through the references, and false means that no
    // picture was added.
    return services.liveFrameStore->GetJpegSnapshot(
        FramePredicate{IsFrameOfCamera, serverCamera}, snapshot.width, snapshot.height, packet.replyBody,
        packet.replyBody.size(), snapshot.time, camera, work[0], work[1], work[2], work[3],
        packet.GetJpegCompressor(), packet.GetJpegDecompressor(), SnapshotChroma(session),
        services.jpegQuality);
}

}  // namespace

int SnapshotChroma(const meta::SessionInfo& session) { return session.clientType == 0 ? 2 : 1; }

void HandleLivePictures(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                        const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    const std::int32_t count = zor::ReadView<zor::LivePicturesRequest>(request.Header()).recordCount;
    // A negative or oversized count leaves the bare header with no records.
    if (count < 0 || count > kMaxLiveRecords) return;
    // Widened to 64 bits, so count times the record size cannot wrap; every record must be present
    // or nothing is answered.
    if (!request.HasPayload(static_cast<std::int64_t>(count) * zor::kCamReqSize)) return;
    zor::LivePicturesReply answer;
    for (std::int32_t k = 0; k < count; ++k) {
        zor::TRealCamReqFromServer record;
        zor::DecodeRecord(request.Payload() + static_cast<std::size_t>(k) * zor::kCamReqSize, zor::kCamReqSize,
                          record);
        // Once retired, every record of this and each later request is skipped, so the reply
        // carries zero records.
        if (session.clientType == kRetiredClientType) continue;
        if (session.clientType == 0 && CarriesRetiringMarker(record)) {
            // clientType is changed under the exclusive rights lock, as login does.
            std::unique_lock<std::shared_mutex> lock(session.rightsLock);
            session.clientType = kRetiredClientType;
            continue;
        }
        const int camera = ViewableServerCameraOfIndex(session, record.camera);
        if (camera < 0) continue;
        // The flag is false only for a legacy player asking for a height below 290, which selects
        // the cheaper stream.
        services.helper->RequestCamera(camera,
                                       !(IsLegacyPlayer(session.clientType) && record.height < kFullStreamHeight));
        // Where this picture starts, so that part3Length below is its byte count.
        const std::size_t start = packet.replyBody.size();
        Snapshot snapshot{record.width, record.height, record.time};
        // With no newer picture the record is left out and neither counter moves.
        if (!TakeLiveSnapshot(session, services, camera, snapshot)) continue;
        ++answer.recordCount;
        ++packet.liveFrameCounter;
        zor::TRealCamReqFromServer sent;
        sent.camera = record.camera;
        sent.width = snapshot.width;
        sent.height = snapshot.height;
        sent.part3Length = static_cast<std::int32_t>(packet.replyBody.size() - start);
        sent.time = snapshot.time;
        // frameId counts pictures across the whole connection, not per request.
        sent.frameId = packet.liveFrameCounter;
        zor::AppendRecord(packet.replyHeader, sent);
        packet.lastFrameTime[static_cast<std::size_t>(record.camera)] = snapshot.time;
    }
    // Covers only the records appended behind the fixed header bytes.
    answer.recordBlockLength = static_cast<std::int32_t>(packet.replyHeader.size() - zor::kHeaderSize);
    zor::WriteView(reply, answer);
}

void HandleSingleLivePicture(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                             const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    const auto ask = zor::ReadView<zor::SinglePictureRequest>(request.Header());
    const int camera = ViewableServerCameraOfIndex(session, ask.camera);
    if (camera < 0) return;
    services.helper->RequestCamera(camera, true);
    // Width and height 0 ask for the picture at its own size; only a picture newer than the
    // client's lastTime is taken.
    Snapshot snapshot{0, 0, ask.lastTime};
    if (!TakeLiveSnapshot(session, services, camera, snapshot)) return;
    packet.lastFrameTime[static_cast<std::size_t>(ask.camera)] = snapshot.time;
    zor::SinglePictureReply answer;
    answer.camera = ask.camera;
    answer.time = snapshot.time;
    // replyBody holds only this picture, so its whole size is the picture length.
    answer.pictureLength = static_cast<std::int32_t>(packet.replyBody.size());
    zor::WriteView(reply, answer);
}

}  // namespace zor_stuff
