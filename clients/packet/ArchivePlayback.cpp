/*
 * Runs one session's archive playback on a slot taken from the slot provider. Open takes a slot
 * and opens it in the registry, information reads the archive's time range, find sets the
 * position, and the reads fetch frames ahead into the session's five frame slots and send one per
 * request. The state goes 0 (closed), 1 (open), 2 (range known), 3 (found); reads need 2 or more
 * and the five slots that only a successful find sets up. While archiveReposition is set, nothing
 * is fetched until a find or a direction change succeeds.
 */
#include "clients/packet/ArchivePlayback.h"

#include "clients/frames/ArchiveSessionProvider.h"
#include "clients/frames/FrameStorage.h"
#include "clients/packet/ClientCamera.h"
#include "clients/packet/LivePictures.h"
#include "serverlink/protocol/HeaderViews.h"
#include "serverlink/registry/IZorServerManager.h"

namespace zor_stuff {

namespace {

// The registry's output type for archive frames: JPEG as it came, or decoded video.
constexpr int kArchiveOutputType = 7;
// A frame slot whose time is below one day holds nothing.
constexpr double kEmptyBefore = 1.0;
// The step by which a "not ready" answer moves the position, so the client sees time pass.
constexpr double kOneMicrosecond = 1.0 / 86400000000.0;

// Times count in days, so a time under 1.0 marks an empty slot, and Empty sets it to 0.
bool Holds(const TZorFrame& frame) { return frame.time >= kEmptyBefore; }
void Empty(TZorFrame& frame) { frame.time = 0; }

void EmptyAll(std::vector<TZorFrame>& frames) {
    for (TZorFrame& frame : frames) Empty(frame);
}

bool AnyHeld(const std::vector<TZorFrame>& frames) {
    for (const TZorFrame& frame : frames)
        if (Holds(frame)) return true;
    return false;
}

TZorFrame* FirstEmpty(std::vector<TZorFrame>& frames) {
    for (TZorFrame& frame : frames)
        if (!Holds(frame)) return &frame;
    return nullptr;
}

// Forward: the earliest, the last of equal times; backward: the latest, the first of equal.
TZorFrame* NextToSend(std::vector<TZorFrame>& frames, bool forward) {
    TZorFrame* chosen = nullptr;
    for (TZorFrame& frame : frames) {
        if (!Holds(frame)) continue;
        // Forward uses <=, so a later slot of equal time replaces the choice; backward uses >, so
        // the first one stays. Example forward with times 5, 3, 3: the third slot is chosen.
        if (!chosen || (forward ? frame.time <= chosen->time : frame.time > chosen->time)) chosen = &frame;
    }
    return chosen;
}

bool HasOpenSlot(meta::SessionInfo& session, int minimumState) {
    const meta::PacketWork& packet = session.Packet();
    return packet.archiveSlot >= 0 && packet.archiveState >= minimumState;
}

// The server cameras a frame request selects: byte j for client camera firstCamera + j.
std::vector<int> SelectedCameras(const PacketRequest& request, const meta::SessionInfo& session, int count) {
    std::vector<int> cameras;
    for (int j = 0; j < count; ++j) {
        // The caller checks that count payload bytes are there. A camera the session may not view
        // is dropped, so the list can be shorter than the bytes that are set.
        if (request.Payload()[j] == 0) continue;
        const int camera = ViewableServerCamera(session, static_cast<std::int64_t>(session.firstCamera) + j);
        if (camera >= 0) cameras.push_back(camera);
    }
    return cameras;
}

}  // namespace

void HandleArchiveOpen(const PacketRequest&, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    if (!session.allowArchive) return;
    packet.archiveReposition = true;
    packet.archiveBegin = packet.archiveEnd = 0;
    // A session that already holds a slot keeps it, so a repeated open takes no second one.
    if (packet.archiveSlot < 0) packet.archiveSlot = services.archiveSlotProvider->Acquire();
    if (packet.archiveSlot < 0) {
        // All four slots are taken: the client is told the archive is open, and its later
        // archive requests get bare headers.
        packet.archiveState = 1;
        zor::WriteView(reply, zor::ArchiveOpenReply{1});
        return;
    }
    // If all three tries fail, the slot goes back, the reply header is left as it came and the
    // state is unchanged.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (services.serverManager->ArchiveOpenClose(packet.archiveSlot, true) == registry_result::kOk) {
            packet.archiveState = 1;
            zor::WriteView(reply, zor::ArchiveOpenReply{1});
            return;
        }
    }
    services.archiveSlotProvider->Release(packet.archiveSlot);
    packet.archiveSlot = -1;
}

void HandleArchiveInfo(const PacketRequest&, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    // An open that got no slot also stops here, since its slot is -1.
    if (!session.allowArchive || packet.archiveSlot < 0 || packet.archiveState == 0) return;
    double begin = 0;
    double end = 0;
    if (services.serverManager->ArchiveGetInfo(packet.archiveSlot, &begin, &end) != registry_result::kOk) return;
    zor::WriteView(reply, zor::ArchiveInfo{begin, end});
    packet.archiveBegin = begin;
    packet.archiveEnd = end;
    // Only state 1 moves to 2, so a found session keeps state 3.
    if (packet.archiveState == 1) packet.archiveState = 2;
}

void HandleArchiveFind(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    if (!session.allowArchive || !HasOpenSlot(session, 2)) return;
    const auto ask = zor::ReadView<zor::ArchiveFindRequest>(request.Header());
    const double time = ask.time;
    // A failed find drops the session back to state 2 and stops the fetching, with no reply.
    if (services.serverManager->ArchiveFind(packet.archiveSlot, time, ask.direction != 0) != registry_result::kOk) {
        packet.archiveState = 2;
        packet.archiveReposition = true;
        return;
    }
    zor::WriteView(reply, zor::ArchiveFindReply{time, 1});
    packet.archiveTime = time;
    packet.archiveState = 3;
    packet.archiveReposition = false;
    // Reads check for exactly five frame slots, so a read before the first successful find answers
    // nothing.
    packet.archiveFrames.resize(kArchiveFrameSlots);
    EmptyAll(packet.archiveFrames);
}

void ReleaseArchiveSlot(meta::SessionInfo& session, const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    const int slot = packet.archiveSlot;
    if (slot < 0) return;
    // The registry's archive is closed before the slot is given back, and the store's frame for
    // this slot number is removed, so a session that later takes the same slot finds none of this
    // one's frames.
    services.serverManager->ArchiveOpenClose(slot, false);
    services.archiveSlotProvider->Release(slot);
    services.archiveFrameStore->RemoveIf(FramePredicate{IsFrameOfArchiveSlot, slot});
    packet.archiveSlot = -1;
}

void HandleArchiveClose(const PacketRequest&, zor::PacketHeader&, meta::SessionInfo& session,
                        const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    // Closing needs no right: it only gives back what the session holds.
    ReleaseArchiveSlot(session, services);
    packet.archiveState = 0;
    packet.archiveReposition = true;
    packet.archiveCameras.clear();
    packet.archivePreviousCameras.clear();
    packet.archiveFrames.clear();
}

void HandleArchiveRead(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services, bool forward) {
    meta::PacketWork& packet = session.Packet();
    if (!session.allowArchive || !HasOpenSlot(session, 2) ||
        packet.archiveFrames.size() != static_cast<std::size_t>(kArchiveFrameSlots))
        return;
    const auto ask = zor::ReadView<zor::ArchiveFrameRequest>(request.Header());
    const std::int32_t selection = ask.cameraCount;
    if (selection < 1 || selection > kMaxArchiveSelection || !request.HasPayload(selection)) return;
    IZorServerManager& registry = *services.serverManager;
    const int slot = packet.archiveSlot;
    const int direction = forward ? 1 : 0;
    std::vector<TZorFrame>& frames = packet.archiveFrames;

    // The previous selection is kept so that it can be compared with the one built from this
    // request.
    packet.archivePreviousCameras.swap(packet.archiveCameras);
    packet.archiveCameras = SelectedCameras(request, session, selection);
    const std::vector<int>& cameras = packet.archiveCameras;
    const std::vector<int>& previous = packet.archivePreviousCameras;

    // A turn starts again from the matching end of the range.
    if (packet.archiveReposition && packet.archiveDirection != direction && packet.archiveBegin > 0 &&
        packet.archiveEnd > 0 &&
        registry.ArchiveFind(slot, forward ? packet.archiveBegin : packet.archiveEnd, forward) ==
            registry_result::kOk)
        packet.archiveReposition = false;
    // A changed selection that is at least as large as the last one drops what was fetched and
    // finds the last sent time again; a selection that only shrinks keeps its frames here.
    if (!previous.empty() && previous.size() <= cameras.size() && previous != cameras) {
        EmptyAll(frames);
        registry.ArchiveFind(slot, packet.archiveTime, forward);
    }
    if (packet.archiveDirection != direction) EmptyAll(frames);

    // With no fetch the read counts as one that met the end: it never answers "not ready".
    int result = registry_result::kFailed;
    bool exhausted = false;
    // Each pass fills the first empty slot. A read without a frame empties that slot again, and
    // only kFailed ends the loop early, so other results can use up all 75 calls.
    if (!packet.archiveReposition) {
        const bool sameDirection = forward ? packet.archiveDirection != 0 : packet.archiveDirection == 0;
        int calls = 0;
        for (TZorFrame* frame = FirstEmpty(frames); frame && calls < kMaxArchiveReadsPerRequest;
             frame = FirstEmpty(frames)) {
            ++calls;
            int got = 0;
            result = registry.ReadArchiveFrame(slot, &got, cameras, forward,
                                               static_cast<unsigned>(ask.largestFrameSize), frame, kArchiveOutputType);
            if (result == registry_result::kOk && got) {
                // When the direction has not changed, a frame earlier than the time already sent
                // (later, going backward) is dropped and its slot is filled again; a frame at
                // exactly that time is kept.
                const bool behind = forward ? frame->time < packet.archiveTime : frame->time > packet.archiveTime;
                if (sameDirection && behind) Empty(*frame);
                continue;
            }
            Empty(*frame);
            if (result == registry_result::kFailed) break;
        }
        exhausted = calls == kMaxArchiveReadsPerRequest;
    }

    bool sent = false;
    if (TZorFrame* chosen = NextToSend(frames, forward)) {
        double time = chosen->time;
        const int camera = chosen->camera;
        packet.replyBody.clear();
        // A frame with no data is sent as a header with an empty picture and its own time.
        if (!chosen->data.empty()) {
            chosen->archiveSlot = slot;
            // Put trades contents: the frame slot gets the store's previous frame back.
            services.archiveFrameStore->Put(*chosen, FramePredicate{IsFrameOfArchiveSlot, slot});
            int width = ask.width;
            int height = ask.height;
            double snapshotTime = 0;
            int snapshotCamera = 0;
            auto& work = packet.snapshotBuffers;
            // On success the JPEG comes from the store's frame for this slot at the asked size,
            // and the time sent is the snapshot's rather than the fetched frame's.
            if (services.archiveFrameStore->GetJpegSnapshot(
                    FramePredicate{IsFrameOfArchiveSlot, slot}, width, height, packet.replyBody, 0, snapshotTime,
                    snapshotCamera, work[0], work[1], work[2], work[3], packet.GetJpegCompressor(),
                    packet.GetJpegDecompressor(), SnapshotChroma(session), services.jpegQuality))
                time = snapshotTime;
        }
        // Put has left the store's previous frame in this slot; emptying the slot keeps that frame
        // from being sent.
        Empty(*chosen);
        zor::ArchiveFrameReply answer;
        answer.time = time;
        answer.present = 1;
        answer.camera = ClientIndexOfServerCamera(session, camera);
        answer.pictureLength = static_cast<std::int32_t>(packet.replyBody.size());
        zor::WriteView(reply, answer);
        packet.archiveTime = time;
        sent = true;
        // All 75 reads were spent and no frame is left ahead, so the registry is found again at
        // the time just sent and the next request reads on from there.
        if (exhausted && !AnyHeld(frames)) {
            EmptyAll(frames);
            registry.ArchiveFind(slot, time, forward);
        }
    }
    // Stored only now, because the checks above compare against the previous read's direction.
    packet.archiveDirection = direction;

    if (result == registry_result::kFailed) {
        // The fetching stops until a find or a turn.
        packet.archiveReposition = true;
    } else if (!sent) {
        // Each not-ready answer moves the time one microsecond onward in the read's direction,
        // unless it is still 0. After 100 such answers in a row, the next empty read stops the
        // fetching instead, and the count starts again.
        if (packet.archiveEmptyReads != kMaxArchiveEmptyReads) {
            packet.replyBody.clear();
            if (packet.archiveTime != 0) packet.archiveTime += forward ? kOneMicrosecond : -kOneMicrosecond;
            zor::ArchiveFrameReply notReady;
            notReady.time = packet.archiveTime;
            notReady.present = 1;
            notReady.camera = kArchiveNotReady;
            zor::WriteView(reply, notReady);
            ++packet.archiveEmptyReads;
            return;
        }
        packet.archiveReposition = true;
    }
    packet.archiveEmptyReads = 0;
}

}  // namespace zor_stuff
