#include "clients/session/SessionInfo.h"

#include <mutex>

namespace meta {

SessionInfo::SessionInfo() = default;

// Declared last, the codecs are destroyed first.
SessionInfo::~SessionInfo() = default;

JpegCompressor* SessionInfo::GetJpegCompressor() {
    if (!compressor)
        compressor = std::make_unique<JpegCompressor>();
    return compressor.get();
}

JpegDecompressor* SessionInfo::GetJpegDecompressor() {
    if (!decompressor)
        decompressor = std::make_unique<JpegDecompressor>();
    return decompressor.get();
}

bool IsCameraViewableLocked(const SessionInfo& session, std::int64_t camera) {
    if (camera < 1 || camera > kSessionCameraCount)
        return false;
    const std::int64_t index = camera - std::int64_t(session.firstCamera);
    return index >= 0 && index < kAllowedCameraWindow && session.allowedCameras[std::size_t(index)] != 0;
}

bool IsCameraViewable(const SessionInfo& session, std::int64_t camera) {
    std::shared_lock<std::shared_mutex> lock(session.rightsLock);
    return IsCameraViewableLocked(session, camera);
}

}  // namespace meta
