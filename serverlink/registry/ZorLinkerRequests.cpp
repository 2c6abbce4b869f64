// Requests that the registry carries to the video servers for its clients: archive
// control, camera events, telemetry with stored speeds, and the play state.
#include "serverlink/registry/ZorLinker.h"

#include "serverlink/registry/TelemetryBlock.h"

#include <cstring>

namespace {

// Archive types 0 to 3 are the only ones accepted; each archive method checks this first and
// answers kOutOfRange before the module is touched.
bool IsArchiveType(int archiveType) { return archiveType >= 0 && archiveType <= 3; }

// These count a server's 0 (a result word, a first camera 0 echoed back) as success; a 0
// that the module's fault guard made up is not the server's and fails that call.
int ZeroOrMore(int result, const ZorDllModule& module) {
    // Every call site passes *module_ right after its own call, so the guard flag read here
    // belongs to that call; for example, a server's 0 gives kOk, while any negative result gives
    // kFailed.
    if (result < 0 || module.LastCallEndedByGuard()) return registry_result::kFailed;
    return registry_result::kOk;
}

// Unlike ZeroOrMore, a 0 fails here: only a strictly positive result counts as success.
int AboveZero(int result) { return result > 0 ? registry_result::kOk : registry_result::kFailed; }

}  // namespace

int ZORLinker::ArchiveOpenClose(int archiveType, bool open) {
    if (!IsArchiveType(archiveType)) return registry_result::kOutOfRange;
    return WithModule([&] {
        // Closing succeeds only on a positive result; opening also asks for the archive's span and
        // succeeds only when that query answers at least 1 and the span is not empty, so begin
        // 10.0 and end 10.0 give kFailed even though the open itself worked.
        if (!open) return AboveZero(module_->Arch_Close(archiveType));
        if (module_->Arch_Open(archiveType) < 0) return registry_result::kFailed;
        double begin = 0;
        double end = 0;
        const int result = module_->Arch_GetInfo(archiveType, &begin, &end);
        return result >= 1 && end > begin ? registry_result::kOk : registry_result::kFailed;
    });
}

int ZORLinker::ArchiveFind(int archiveType, double time, bool forward) {
    if (!IsArchiveType(archiveType)) return registry_result::kOutOfRange;
    return WithModule([&] {
        // On success the searched time becomes lastArchiveTime_, the start time the next
        // ReadArchiveFrame hands to the server. The restart flag makes the next ReadArchiveVideo
        // drop every archive decoder first. Both are set under archiveLock_ because
        // ReadArchiveFrame reads and writes them under that lock.
        if (module_->Arch_FindData(archiveType, time, forward) < 1) return registry_result::kFailed;
        std::lock_guard<std::mutex> archive(archiveLock_);
        lastArchiveTime_ = time;
        archiveRestart_ = true;
        return registry_result::kOk;
    });
}

int ZORLinker::ArchiveGetInfo(int archiveType, double* begin, double* end) {
    if (!IsArchiveType(archiveType)) return registry_result::kOutOfRange;
    return WithModule([&] {
        // The caller's outputs are written only on success; on failure *begin and *end keep
        // whatever they held.
        double b = 0;
        double e = 0;
        if (module_->Arch_GetInfo(archiveType, &b, &e) < 1) return registry_result::kFailed;
        *begin = b;
        *end = e;
        return registry_result::kOk;
    });
}

int ZORLinker::ArchiveGetCurrent(int archiveType, double* position) {
    if (!IsArchiveType(archiveType)) return registry_result::kOutOfRange;
    return WithModule([&] {
        *position = module_->Arch_GetCurrent(archiveType);
        return registry_result::kOk;
    });
}

int ZORLinker::GetProtocolEvent(int server, std::string* text) {
    if (!loaded_) return registry_result::kModuleNotLoaded;
    char buffer[512] = {};
    const int result = module_->GetProtocolEvent(server, buffer);
    buffer[sizeof buffer - 1] = 0;
    *text = buffer;
    return result < 1 ? registry_result::kFailed : registry_result::kOk;
}

int ZORLinker::SetCameraEvent(int camera, bool on) {
    return WithModule([&] {
        // The 1-based camera becomes 0-based. Switching on passes the two fixed values shown, and
        // switching off passes zeros; the same module call as SetExternalEvent, but judged by
        // AboveZero.
        return AboveZero(module_->SetExternalEvent(camera - 1, false, true, on ? 86400 : 0, on ? 10 : 0));
    });
}

int ZORLinker::SetDMCamStatus(int camera, bool value) {
    return WithModule([&] {
        return AboveZero(module_->SetDMCamStatus(camera - 1, value));
    });
}

int ZORLinker::SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) {
    return WithModule([&] {
        // The caller's own values go to the same module call as SetCameraEvent, and here a result
        // of 0 counts as success.
        const int result = module_->SetExternalEvent(camera - 1, flag1, flag2, value1, value2);
        return ZeroOrMore(result, *module_);
    });
}

int ZORLinker::SetExternalEvent_X(int server, int value) {
    return WithModule([&] {
        const int result = module_->SetExternalEvent_X(server, value);
        return ZeroOrMore(result, *module_);
    });
}

int ZORLinker::ExtPultSwitchCam(int server, int camera) {
    return WithModule([&] {
        const int result = module_->ExtPultSwitchCam(server, camera - 1);
        return ZeroOrMore(result, *module_);
    });
}

int ZORLinker::ReadIndexDia(int server, int firstCamera, int lastCamera, double end,
                            double begin, unsigned short* buffer, int count) {
    return WithModule([&] {
        // Both camera bounds are shifted to 0-based; the times go to the module in the caller's
        // order, end before begin.
        const int result = module_->ReadIndexDia(server, firstCamera - 1, lastCamera - 1, end, begin,
                                                 buffer, count);
        return ZeroOrMore(result, *module_);
    });
}

int ZORLinker::FindOpenCamera(int camera, int* serverId) {
    if (camera < 1 || camera > kCameraIndices + 1) return registry_result::kOutOfRange;
    // A covering record with id 0 answers kOutOfRange, and one that does not present the camera
    // answers kNotServed; *serverId is written only on kOk.
    const ServerRecord* r = FindCovering(camera - 1);
    if (!r || r->id == 0) return registry_result::kOutOfRange;
    if (!r->Present(camera - 1)) return registry_result::kNotServed;
    *serverId = r->id;
    return registry_result::kOk;
}

int ZORLinker::SendTelemetry(int serverId, int camera, int function, const unsigned char* block) {
    // The module's signature takes a writable block; the caller's bytes stay untouched.
    telemetry::ParameterBlock copy;
    // Exactly copy.size() bytes are read from block, so every caller must pass at least a full
    // parameter block.
    std::memcpy(copy.data(), block, copy.size());
    return AboveZero(module_->ZorCamTele(serverId, camera - 1, function, copy.data()));
}

int ZORLinker::CamTele(int camera, int function, int panSpeed, int tiltSpeed, int value) {
    return WithOpenCamera(camera, [&](int serverId) {
        const auto block = telemetry::MakeParameterBlock(panSpeed, tiltSpeed, value);
        return SendTelemetry(serverId, camera, function, block.data());
    });
}

int ZORLinker::CamTeleBlock(int camera, int function, const unsigned char* block) {
    // A null block is refused before any server lookup.
    if (!block) return registry_result::kOutOfRange;
    return WithOpenCamera(camera, [&](int serverId) { return SendTelemetry(serverId, camera, function, block); });
}

int ZORLinker::CamTeleStored(int camera, int function) {
    return WithOpenCamera(camera, [&](int serverId) {
        // A stored speed of 0 means none was set and the default speed is sent instead. The values
        // are copied under speedLock_ and the lock is left before the module call, so a slow
        // server does not hold up the speed setters.
        int pan = 0;
        int tilt = 0;
        {
            std::lock_guard<std::mutex> speeds(speedLock_);
            pan = panSpeeds_[camera - 1];
            tilt = tiltSpeeds_[camera - 1];
        }
        const auto block = telemetry::MakeParameterBlock(pan == 0 ? telemetry::kDefaultSpeed : pan,
                                                         tilt == 0 ? telemetry::kDefaultSpeed : tilt, 0);
        return SendTelemetry(serverId, camera, function, block.data());
    });
}

int ZORLinker::SetPanSpeed(int camera, int speed) {
    std::lock_guard<std::mutex> lock(speedLock_);
    // Speeds are stored after clamping, under the same lock CamTeleStored reads them with.
    panSpeeds_[camera - 1] = telemetry::ClampSpeed(speed);
    return registry_result::kOk;
}

int ZORLinker::SetTiltSpeed(int camera, int speed) {
    std::lock_guard<std::mutex> lock(speedLock_);
    tiltSpeeds_[camera - 1] = telemetry::ClampSpeed(speed);
    return registry_result::kOk;
}

int ZORLinker::GetPanSpeed(int camera, int* speed) {
    std::lock_guard<std::mutex> lock(speedLock_);
    int& stored = panSpeeds_[camera - 1];
    // A read writes too: an unset speed of 0 is replaced by the default and kept, so later reads
    // and CamTeleStored see the same value.
    if (stored == 0) stored = telemetry::kDefaultSpeed;
    *speed = stored;
    return registry_result::kOk;
}

int ZORLinker::GetTiltSpeed(int camera, int* speed) {
    std::lock_guard<std::mutex> lock(speedLock_);
    int& stored = tiltSpeeds_[camera - 1];
    if (stored == 0) stored = telemetry::kDefaultSpeed;
    *speed = stored;
    return registry_result::kOk;
}

int ZORLinker::SetCameraRate(int camera, int rate) {
    // The play-state calls below hand straight to play_ and answer kOk whatever it does, except
    // SetPlayMode.
    play_.SetCameraRate(camera, rate);
    return registry_result::kOk;
}

int ZORLinker::RegisterLiveCallback(int camera, LiveFrameCallback callback, void* context) {
    play_.AddLiveCallback(camera, callback, context);
    return registry_result::kOk;
}

int ZORLinker::UnregisterLiveCallback(int camera, LiveFrameCallback callback, void* context) {
    play_.RemoveLiveCallback(camera, callback, context);
    return registry_result::kOk;
}

int ZORLinker::RegisterArchiveCallback(int camera, ArchiveFrameCallback callback,
                                       void* context) {
    play_.AddArchiveCallback(camera, callback, context);
    return registry_result::kOk;
}

int ZORLinker::UnregisterArchiveCallback(int camera, ArchiveFrameCallback callback,
                                         void* context) {
    play_.RemoveArchiveCallback(camera, callback, context);
    return registry_result::kOk;
}

int ZORLinker::SetPaused(bool paused) {
    play_.SetPaused(paused);
    return registry_result::kOk;
}

int ZORLinker::Reserved1() { return registry_result::kReserved; }
int ZORLinker::Reserved2() { return registry_result::kReserved; }

int ZORLinker::SetPlayDirection(int forward) {
    play_.SetDirection(forward);
    return registry_result::kOk;
}

int ZORLinker::GetPlayDirection(int* forward) {
    *forward = play_.Direction();
    return registry_result::kOk;
}

int ZORLinker::SetStopped(bool stop) {
    play_.SetStopped(stop);
    return registry_result::kOk;
}

int ZORLinker::SetPlayMode(int mode) {
    // Only this setter reports play_'s answer: a mode that play_ refuses gives kOutOfRange.
    return play_.SetMode(mode) ? registry_result::kOk : registry_result::kOutOfRange;
}

int ZORLinker::GetPlayMode(int* mode) {
    *mode = play_.Mode();
    return registry_result::kOk;
}
