/*
 * Builds the default scenario and answers lookups into it: the repeating mix of picture profiles,
 * the mapping from camera index to position, the server-data block and one-use fault switches. The
 * constructor adds one entry per camera to every per-camera list, so positions stay valid until a
 * test changes those lists.
 */
#include "tools/testserver/Scenario.h"

#include <algorithm>

namespace testserver {

// The mix repeats every eight positions. Case 0 keeps the CameraProfile defaults (640x480 colour
// JPEG). Position 11, for example, falls on case 3: 352x288 coded video.
CameraProfile DefaultProfile(int position) {
    CameraProfile p;
    switch (position % 8) {
        case 0: break;
        case 1: p.grey = true; p.width = 352; p.height = 288; break;
        case 2: p.kind = PictureKind::JpegWithUpdate; break;
        case 3: p.kind = PictureKind::CodedVideo; p.width = 352; p.height = 288; break;
        case 4: p.kind = PictureKind::CodedVideo; p.codec = VideoCodec::Mpeg4; p.form = VideoPacketForm::Sd8; break;
        case 5: p.width = 352; p.height = 288; break;
        case 6: p.kind = PictureKind::JpegWithUpdate; p.grey = true; p.width = 352; p.height = 288; break;
        default: p.kind = PictureKind::CodedVideo; p.codec = VideoCodec::Mpeg4; p.width = 352; p.height = 288; break;
    }
    return p;
}

int ScenarioState::PositionOf(std::int32_t cameraIndex) const {
    // Done in 64 bits so that subtracting firstCamera cannot overflow for any int32 index.
    const std::int64_t k = static_cast<std::int64_t>(cameraIndex) - firstCamera;
    // The limit is the shortest of cameraCount (negative counts as 0) and the profile, name and
    // flag lists. With firstCamera 10 and four cameras, index 12 gives position 2, while indices 9
    // and 14 give -1.
    const std::size_t limit = std::min({static_cast<std::size_t>(std::max(cameraCount, 0)), profiles.size(),
                                        names.size(), cameraFlags.size()});
    return k >= 0 && static_cast<std::uint64_t>(k) < limit ? static_cast<int>(k) : -1;
}

zor::TServerData ScenarioState::ServerData() const {
    zor::TServerData d;
    d.firstCamera = firstCamera;
    // Inclusive: first 10 with four cameras gives last 13.
    d.lastCamera = firstCamera + cameraCount - 1;
    d.cameraCount = cameraCount;
    d.cameraFlags = cameraFlags;
    d.rights = rights;
    return d;
}

std::optional<Fault> ScenarioState::TakeFault(std::uint16_t command) {
    const auto it = faults.find(command);
    if (it == faults.end()) return std::nullopt;
    const Fault fault = it->second.fault;
    // Only a positive count is run down, and the switch is erased when it reaches zero. A count of
    // zero or below is never touched, so that switch spoils every reply.
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults.erase(it);
    return fault;
}

Scenario::Scenario(int firstCamera, int cameraCount, std::string password) {
    // Out-of-range counts are clamped rather than refused, and a negative first camera becomes 0.
    const int count = std::clamp(cameraCount, 1, static_cast<int>(zor::kMaxCamerasPerServer));
    state_.firstCamera = std::max(firstCamera, 0);
    state_.cameraCount = count;
    state_.password = std::move(password);
    for (int k = 0; k < count; ++k) {
        state_.profiles.push_back(DefaultProfile(k));
        // The name carries the 1-based camera number, so camera index 0 is numbered 1. It is
        // stored as its bytes plus a terminating 0.
        const std::string name = "Камера " + std::to_string(state_.firstCamera + k + 1);
        state_.names.emplace_back(name.begin(), name.end());
        state_.names.back().push_back(0);
        state_.alarms.emplace_back();
        zor::TCamStatusEntry entry;
        entry.byte0 = 1;
        entry.value4 = static_cast<std::int16_t>(k);
        state_.status.push_back(entry);
        // Flags are set only for the first count positions; the rest of the array stays 0.
        state_.cameraFlags[k] = 1;
    }
    state_.protocolItems = {"Сервер запущен", "Камера 1: движение"};
}

}  // namespace testserver
