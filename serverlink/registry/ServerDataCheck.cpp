#include "serverlink/registry/ServerDataCheck.h"

// Accepts a camera range only when ordered, within 0..2047, fitting the per-server tables, and
// spanning at least its camera count.
bool IsUsableServerData(const zor::TServerData& info) {
    const int first = info.firstCamera;
    const int last = info.lastCamera;
    const int count = info.cameraCount;
    if (first < 0 || first > last || last > 2047) return false;
    if (last - first >= static_cast<int>(zor::kMaxCamerasPerServer)) return false;
    return count >= 0 && count <= last - first + 1;
}
