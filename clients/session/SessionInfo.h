#pragma once
// The state of one client of Vantrel: the rights of the user it logged in as, how camera
// numbers are renumbered for it, which cameras it may see, and the working state of the
// packet-protocol side.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/JpegCompressor.h"
#include "common/JpegDecompressor.h"
#include "serverlink/decode/ZorFrame.h"

namespace meta {

// Camera numbers on both sides run from 1 to this.
constexpr int kSessionCameraCount = 2048;
// Cameras from firstCamera on that allowedCameras covers.
constexpr int kAllowedCameraWindow = 128;

// The working fields of the packet-protocol side of one connection: only the connection's own
// thread touches them.
struct PacketWork {
    PacketWork();
    ~PacketWork();
    PacketWork(const PacketWork&) = delete;
    PacketWork& operator=(const PacketWork&) = delete;

    // Made on first use.
    JpegCompressor* GetJpegCompressor();
    JpegDecompressor* GetJpegDecompressor();

    std::vector<std::uint8_t> replyHeader;
    std::vector<std::uint8_t> replyBody;
    std::array<std::vector<std::uint8_t>, 4> snapshotBuffers;

    // Entry c-1: OLE time of the last live frame of client camera c sent to this client.
    std::array<double, kSessionCameraCount> lastFrameTime{};
    double archiveTime = 0;
    bool archiveReposition = true;
    int archiveEmptyReads = 0;
    std::uint16_t liveFrameCounter = 0;
    int archiveSlot = -1;
    int archiveState = 0;  // 0 closed, 1 opened, 2 time range known, 3 positioned
    int archiveDirection = -1;
    double archiveBegin = 0;
    double archiveEnd = 0;
    std::vector<int> archiveCameras;
    std::vector<int> archivePreviousCameras;
    std::vector<TZorFrame> archiveFrames;

    std::unique_ptr<JpegCompressor> compressor;
    std::unique_ptr<JpegDecompressor> decompressor;
};

class SessionInfo {
public:
    SessionInfo();
    ~SessionInfo();
    SessionInfo(const SessionInfo&) = delete;
    SessionInfo& operator=(const SessionInfo&) = delete;

    // Guards the fields from loginText to clientType, both renumbering tables and
    // allowedCameras. A web-session record is read by the routes of several connections and
    // the listener's client list reads loginText on the GUI thread while a login may write
    // it: writers take it exclusive, readers on other threads shared. A login builds new
    // tables apart and commits them under it.
    mutable std::shared_mutex rightsLock;

    // The 8 access-code bytes of a packet-protocol login. A credential: never logged or shown.
    std::string loginText;
    int allowArchive = 0;
    int allowTele = 0;
    int allowState = 0;
    int allowOther = 0;
    int firstCamera = 0;
    int lastCamera = 0;
    int cameraCount = 0;
    int clientType = 0;

    // Entry s-1: client number of server camera s; entry c-1: server number of client camera c.
    std::array<std::int16_t, kSessionCameraCount> serverToClient{};
    std::array<std::int16_t, kSessionCameraCount> clientToServer{};
    // Entry k: the user may view client camera firstCamera + k.
    std::array<std::uint8_t, kAllowedCameraWindow> allowedCameras{};

    // Set by a successful packet-protocol login on the connection and kept after a later
    // failed one: a command that names no camera is served only behind it.
    bool packetLoginDone = false;

    // Performance-counter count of the last web request that named this session; the web
    // session expiry reads it on its own thread.
    std::atomic<std::int64_t> lastAccess{0};

    // The packet side's working fields, made on the first packet request: a web session,
    // which never needs them, holds its fields and rights tables only. Only the connection's
    // own thread calls this.
    PacketWork& Packet();
    // Null until a packet request made them.
    const PacketWork* PacketIfMade() const { return packet_.get(); }

private:
    std::unique_ptr<PacketWork> packet_;
};

// The one test of both client protocols: 1 <= camera <= 2048 and camera lies in the allowed
// window with its entry set. Wire values go in unconverted; the test runs in 64 bits so that
// no value wraps into the window. The caller holds rightsLock (shared is enough).
bool IsCameraViewableLocked(const SessionInfo& session, std::int64_t camera);
// The same, taking rightsLock shared.
bool IsCameraViewable(const SessionInfo& session, std::int64_t camera);

}  // namespace meta
