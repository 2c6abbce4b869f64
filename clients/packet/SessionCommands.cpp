/*
 * Implements the session and registry commands. The camera-list replies (watchdog and status) walk
 * the bridge's camera infos, map each one to the session's client numbering, and append one
 * fixed-size record per client camera; a record is zero-filled where no viewable camera backs it.
 * Single-camera commands turn the wire index into a server camera and stop with the bare header
 * when the session may not view it. Calls that concern every video server go through
 * OnEveryServer, which retries each server. Login stores the session rights first and marks the
 * session logged in only after the bridge accepts the password.
 */
#include "clients/packet/SessionCommands.h"

#include "clients/interfaces/InterfaceZorHelper.h"
#include "clients/packet/CameraParameterRecord.h"
#include "clients/packet/ClientCamera.h"
#include "common/EventLog.h"
#include "serverlink/protocol/HeaderViews.h"
#include "serverlink/protocol/ZorRecords.h"
#include "serverlink/registry/IZorServerManager.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zor_stuff {

namespace {

// The telemetry payload size that CamTeleBlock is given.
constexpr std::size_t kTelemetryBlockSize = 16;

// The camera record of each renumbered camera firstCamera + k that the session may view,
// the first in the bridge's list for that client number; null where there is none.
std::vector<const CameraInfo*> InfosOfClientCameras(const meta::SessionInfo& session,
                                                     const std::vector<CameraInfo>& infos) {
    // One slot per client camera of the session, counted from firstCamera; a cameraCount of 0
    // gives an empty list.
    std::vector<const CameraInfo*> found(static_cast<std::size_t>(session.cameraCount), nullptr);
    for (const CameraInfo& info : infos) {
        // Server numbers outside the table are skipped instead of indexing past it.
        if (info.camera < 1 || info.camera > meta::kSessionCameraCount) continue;
        const int client = session.serverToClient[static_cast<std::size_t>(info.camera - 1)];
        // For example, firstCamera 5 and client number 7 give slot 2. A camera the session does
        // not show maps to client 0, which gives a negative k whenever firstCamera is at least 1.
        const std::int64_t k = static_cast<std::int64_t>(client) - session.firstCamera;
        // The first info for a slot wins, and later duplicates are ignored.
        if (k < 0 || k >= session.cameraCount || found[static_cast<std::size_t>(k)]) continue;
        if (meta::IsCameraViewable(session, client)) found[static_cast<std::size_t>(k)] = &info;
    }
    return found;
}

zor::TCamAlarmData AlarmRecord(const CameraInfo& info) {
    zor::TCamAlarmData alarm;
    alarm.alarmState = info.alarmByte;
    alarm.valueA = info.alarmShort1;
    alarm.valueB = info.alarmShort2;
    alarm.valueC = info.alarmValue1;
    alarm.valueD = info.alarmInt;
    alarm.valueE = info.alarmValue2;
    alarm.flagF = info.alarmFlag ? 1 : 0;
    // Inverted: the flag is 1 while the alarm is not cleared.
    alarm.flagG = info.alarmClear ? 0 : 1;
    return alarm;
}

// Asks every server in turn, each up to three times, until it accepts; true when one did.
template <typename Call>
bool OnEveryServer(IZorServerManager& registry, Call call) {
    bool any = false;
    const int servers = registry.GetServerCount();
    for (int server = 1; server <= servers; ++server) {
        for (int attempt = 0; attempt < kServerCallTries; ++attempt) {
            // A server that never returns kOk costs three calls. A success ends only that server's
            // retries, so every remaining server is still asked.
            if (call(server) == registry_result::kOk) {
                any = true;
                break;
            }
        }
    }
    return any;
}

std::string CameraNameOf(IZorServerManager& registry, int serverCamera) {
    std::string name;
    // Any failure gives an empty name, so callers send only the zero byte.
    if (registry.GetCameraName(serverCamera, &name) != registry_result::kOk) name.clear();
    return name;
}

}  // namespace

void HandleLogin(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                 const PacketServices& services) {
    const auto login = zor::ReadView<zor::LoginRequest>(request.Header());
    // The whole fixed-size access-code field becomes the password string, including any trailing
    // zero bytes.
    const std::string password(login.accessCode.begin(), login.accessCode.end());
    {
        std::unique_lock<std::shared_mutex> lock(session.rightsLock);
        // Stored before the rights check, so a refused password is still kept in the session.
        session.loginText = password;
    }
    PrintLog(2, "Ввод пароля.");
    // On refusal the reply is the bare header, the client type is unchanged and packetLoginDone
    // stays false.
    if (!services.helper->FillSessionRights(password, &session)) return;
    {
        std::unique_lock<std::shared_mutex> lock(session.rightsLock);
        // Written under the exclusive lock because the live-picture handler may also change
        // clientType.
        session.clientType = login.clientKind;
        session.packetLoginDone = true;
    }
    zor::LoginReply answer;
    answer.marker = kLoginMarker;
    answer.serverDataLength = static_cast<std::int32_t>(zor::kServerDataSize);
    answer.result = 1;
    zor::WriteView(reply, answer);
    zor::TServerData data;
    // The wire numbers cameras from 0, hence the -1.
    data.firstCamera = session.firstCamera - 1;
    data.lastCamera = session.lastCamera - 1;
    data.cameraCount = session.cameraCount;
    data.cameraFlags = session.allowedCameras;
    // Four right bytes: archive is in the second, telemetry in the fourth, and the others are 0.
    data.rights = {0, static_cast<std::uint8_t>(session.allowArchive ? 1 : 0), 0,
                   static_cast<std::uint8_t>(session.allowTele ? 1 : 0)};
    zor::AppendRecord(session.Packet().replyBody, data);
}

void HandleWatchdog(const PacketRequest&, zor::PacketHeader& reply, meta::SessionInfo& session,
                    const PacketServices& services) {
    // The count goes out even when it is 0, so a session with no cameras gets an empty list.
    reply.at52 = session.cameraCount;
    if (session.cameraCount <= 0) return;
    reply.at12 = session.firstCamera - 1;
    const std::vector<CameraInfo> infos = services.helper->GetCameraInfos();
    // Zero records where no viewable camera backs a slot keep every record at the position of its
    // client number.
    for (const CameraInfo* info : InfosOfClientCameras(session, infos))
        zor::AppendRecord(session.Packet().replyBody, info ? AlarmRecord(*info) : zor::TCamAlarmData{});
    // +24 stays 0: the clients read +52 records of 40 bytes.
}

void HandleCameraStatus(const PacketRequest&, zor::PacketHeader& reply, meta::SessionInfo& session,
                        const PacketServices& services) {
    if (session.cameraCount <= 0) return;
    reply.at12 = session.firstCamera - 1;
    // The body length is announced in advance as cameraCount entries of kCamStatusEntrySize,
    // matching the records appended below.
    reply.at24 = static_cast<std::int32_t>(session.cameraCount * zor::kCamStatusEntrySize);
    const std::vector<CameraInfo> infos = services.helper->GetCameraInfos();
    for (const CameraInfo* info : InfosOfClientCameras(session, infos))
        zor::AppendRecord(session.Packet().replyBody, info ? info->status : zor::TCamStatusEntry{});
}

void HandleExternalEvent(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                         const PacketServices& services) {
    const zor::PacketHeader& h = request.Header();
    // The one command that carries the client camera number itself.
    const int camera = ViewableServerCamera(session, h.at12);
    if (camera < 0) return;
    // reply.at24 becomes 1 only when the registry accepts; otherwise it stays as in the bare
    // header.
    if (services.serverManager->SetExternalEvent(camera, h.at24 != 0, h.at28 != 0, h.at32, h.at36) ==
        registry_result::kOk)
        reply.at24 = 1;
}

void HandleExternalEventX(const PacketRequest& request, zor::PacketHeader&, meta::SessionInfo& session,
                          const PacketServices& services) {
    // It names no camera, so no camera right stands in its way: only a client that has logged
    // in may raise an event on every video server.
    if (!session.packetLoginDone) return;
    const std::int32_t value = request.Header().at28;
    // The result is not used, so the reply is the bare header whether or not any server accepted.
    OnEveryServer(*services.serverManager,
                  [&](int server) { return services.serverManager->SetExternalEvent_X(server, value); });
}

void HandleCameraName(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                      const PacketServices& services) {
    meta::PacketWork& packet = session.Packet();
    const std::int32_t index = request.Header().at12;
    const int camera = ViewableServerCameraOfIndex(session, index);
    if (camera < 0) return;
    const std::string name = CameraNameOf(*services.serverManager, camera);
    // assign replaces whatever replyBody held, and at24 below counts the terminating zero byte.
    packet.replyBody.assign(name.begin(), name.end());
    packet.replyBody.push_back(0);
    reply.at12 = index;
    reply.at24 = static_cast<std::int32_t>(packet.replyBody.size());
}

void HandleCameraParameters(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                            const PacketServices& services) {
    const std::int32_t index = request.Header().at12;
    const int camera = ViewableServerCameraOfIndex(session, index);
    if (camera < 0) return;
    // The record has a fixed size, so at24 is set from the constant rather than from the body
    // size.
    AppendCameraParameterRecord(session.Packet().replyBody, CameraNameOf(*services.serverManager, camera));
    reply.at12 = index;
    reply.at24 = static_cast<std::int32_t>(kCameraParameterRecordSize);
}

void HandleTelemetry(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                     const PacketServices& services) {
    // Checked before the camera, so a session without the telemetry right gets the bare header for
    // every camera.
    if (!session.allowTele) return;
    const std::int32_t index = request.Header().at12;
    const int camera = ViewableServerCameraOfIndex(session, index);
    if (camera < 0 || !request.HasPayload(kTelemetryBlockSize)) return;
    reply.at12 = index;
    // The request's at28 is passed on to the registry; the reply's at28 becomes 1 on success.
    if (services.serverManager->CamTeleBlock(camera, request.Header().at28, request.Payload()) ==
        registry_result::kOk)
        reply.at28 = 1;
}

void HandleDeskSwitch(const PacketRequest& request, zor::PacketHeader& reply, meta::SessionInfo& session,
                      const PacketServices& services) {
    const int camera = ViewableServerCameraOfIndex(session, request.Header().at12);
    if (camera < 0) return;
    IZorServerManager& registry = *services.serverManager;
    // Counts as success when at least one server switched its desk to the camera; every server is
    // asked.
    if (OnEveryServer(registry, [&](int server) { return registry.ExtPultSwitchCam(server, camera); }))
        reply.at28 = 1;
}

}  // namespace zor_stuff
