#pragma once
// The packet-protocol commands that answer from the session and the bridge or pass one call
// on to the registry: login, watchdog, camera status, external events, camera name and
// parameters, telemetry and the control-desk switch. Each fills the reply header and the
// session's packet replyBody; a failed check leaves the bare header.
#include "clients/packet/PacketRequest.h"
#include "clients/packet/PacketServices.h"
#include "clients/session/SessionInfo.h"

#include <cstdint>

namespace zor_stuff {

// Carried at +12 of every successful login reply. The older clients built against Vantrel
// take it as the sign that they talk to Vantrel rather than to a video server; its bytes
// spell "VNTR" on the wire.
constexpr std::int32_t kLoginMarker = 0x52544E56;

// Tries of one registry call per server before the next server is asked.
constexpr int kServerCallTries = 3;

void HandleLogin(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                 const PacketServices& services);
void HandleWatchdog(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                    const PacketServices& services);
void HandleCameraStatus(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                        const PacketServices& services);
void HandleExternalEvent(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                         const PacketServices& services);
void HandleExternalEventX(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                          const PacketServices& services);
void HandleCameraName(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                      const PacketServices& services);
void HandleCameraParameters(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                            const PacketServices& services);
void HandleTelemetry(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                     const PacketServices& services);
void HandleDeskSwitch(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                      const PacketServices& services);

}  // namespace zor_stuff
