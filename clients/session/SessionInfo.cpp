/*
 * Builds the packet-protocol working state and its JPEG codecs only when first asked for them, and
 * tests whether a session may view a camera number. The unlocked test holds the rule; the locked
 * version only wraps it in a shared hold on rightsLock.
 */
#include "clients/session/SessionInfo.h"

#include <mutex>

namespace meta {

PacketWork::PacketWork() = default;

// Declared last, the codecs are destroyed first.
PacketWork::~PacketWork() = default;

JpegCompressor* PacketWork::GetJpegCompressor() {
    if (!compressor)
        compressor = std::make_unique<JpegCompressor>();
    return compressor.get();
}

JpegDecompressor* PacketWork::GetJpegDecompressor() {
    if (!decompressor)
        decompressor = std::make_unique<JpegDecompressor>();
    return decompressor.get();
}

SessionInfo::SessionInfo() = default;

SessionInfo::~SessionInfo() = default;

PacketWork& SessionInfo::Packet() {
    if (!packet_)
        packet_ = std::make_unique<PacketWork>();
    return *packet_;
}

bool IsCameraViewableLocked(const SessionInfo& session, std::int64_t camera) {
    if (camera < 1 || camera > kSessionCameraCount)
        return false;
    // Example: firstCamera 100 and camera 130 give index 30, inside 0..127, so entry 30 decides.
    // Camera 99 gives -1 and is refused before any array access.
    const std::int64_t index = camera - std::int64_t(session.firstCamera);
    return index >= 0 && index < kAllowedCameraWindow && session.allowedCameras[std::size_t(index)] != 0;
}

bool IsCameraViewable(const SessionInfo& session, std::int64_t camera) {
    std::shared_lock<std::shared_mutex> lock(session.rightsLock);
    return IsCameraViewableLocked(session, camera);
}

}  // namespace meta
