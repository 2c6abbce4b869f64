#pragma once
// Archive playback of archive type 0 on one of the four archive slots: open, information,
// find, close and the frame reads forward and backward. A session keeps up to five frames
// fetched ahead, so that frames of several cameras come out in time order.
#include "clients/packet/PacketRequest.h"
#include "clients/packet/PacketServices.h"
#include "clients/session/SessionInfo.h"

namespace zor_stuff {

// Frames a session holds ahead of the one it sends.
constexpr int kArchiveFrameSlots = 5;
// Registry reads one frame request may make.
constexpr int kMaxArchiveReadsPerRequest = 75;
// Consecutive reads without a frame after which the fetching waits for a find or a turn.
constexpr int kMaxArchiveEmptyReads = 100;
// Cameras one frame request may select.
constexpr int kMaxArchiveSelection = 128;
// Answered at +32 while no frame is ready yet.
constexpr int kArchiveNotReady = 9999;

void HandleArchiveOpen(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services);
void HandleArchiveInfo(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services);
void HandleArchiveFind(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services);
void HandleArchiveClose(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                        const PacketServices& services);
void HandleArchiveRead(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                       const PacketServices& services, bool forward);

// Gives back the session's archive slot, if it holds one: the registry's archive of that
// slot is closed and its frame leaves the archive store. Nothing happens without a slot.
void ReleaseArchiveSlot(meta::SessionInfo& session, const PacketServices& services);

}  // namespace zor_stuff
