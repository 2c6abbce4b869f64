#pragma once
// Live pictures from the live frame store: 0x00F3 (a record per camera, the pictures the
// client does not hold yet) and 0x00F2 (one camera's picture at its own size).
#include "clients/packet/PacketRequest.h"
#include "clients/packet/PacketServices.h"
#include "clients/session/SessionInfo.h"

namespace zor_stuff {

// The most records one 0x00F3 request may carry.
constexpr int kMaxLiveRecords = 128;
// A legacy player (types 1 to 3) asking for a picture lower than this is served from the
// camera's cheaper stream if it has one.
constexpr int kFullStreamHeight = 290;
// The client type given to a type-0 client whose records carry the legacy markers; it gets
// no more live pictures on its connection.
constexpr int kRetiredClientType = 11;

void HandleLivePictures(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                        const PacketServices& services);
void HandleSingleLivePicture(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                             const PacketServices& services);

// The snapshot chroma choice for the session's client type: 4:2:2 for type 0, else 4:2:0.
int SnapshotChroma(const meta::SessionInfo& session);

}  // namespace zor_stuff
