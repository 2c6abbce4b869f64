// Any bytes as a request path, under either method: the route matcher must neither crash
// nor hand back captures that break the routes' own digit and length limits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/web/WebRouter.h"

namespace {

bool AllOf(const std::string& text, const char* allowed, std::size_t most) {
    return text.size() <= most && text.find_first_not_of(allowed) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int method = data[0] % 5;
    std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
    const zor_stuff::WebRoute route = zor_stuff::MatchWebRoute(method, path);
    if (path.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) std::abort();
    if (route.route == zor_stuff::kRouteNone) {
        if (!route.sessionId.empty() || !route.cameraText.empty() || !route.streamName.empty()) std::abort();
        return 0;
    }
    if (!AllOf(route.sessionId, "0123456789", 16) || !AllOf(route.cameraText, "0123456789", 4) ||
        !AllOf(route.streamName, "abcdefghijklmnopqrstuvwxyz0123456789.", 32)) {
        std::abort();
    }
    return 0;
}
