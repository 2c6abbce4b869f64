#include "clients/web/WebRouter.h"

#include <utility>

#include "platform/Text.h"

namespace zor_stuff {
namespace {

const char kSessionRoot[] = "/api/v1/session";

std::vector<WebRouteRow> MakeRoutes() {
    using H = WebRouteHandlers;
    const int get = kHttpMethodGet;
    return {
        {kRouteLogin, get, "/api/v1/session", false, &H::Login},
        {kRouteSession, get, "/api/v1/session/S", true, &H::SessionInfoReply},
        {kRouteCameras, get, "/api/v1/session/S/cameras", true, &H::CameraList},
        {kRouteThumbnails, get, "/api/v1/session/S/cameras/thumbnails", true, &H::Thumbnails},
        {kRouteThumbnailAddress, get, "/api/v1/session/S/cameras/C/thumbnail", true, &H::ThumbnailAddressReply},
        {kRouteThumbnail, get, "/api/v1/session/S/cameras/C/thumbnail/N", true, &H::Thumbnail},
        {kRouteLive, get, "/api/v1/session/S/cameras/C/live/L", true, &H::Live},
        // The archive has no handling over the web: an error rather than no answer, so that the
        // client does not wait for ever.
        {kRouteArchive, get, "/api/v1/session/S/cameras/C/archive/L", true, nullptr},
        {kRouteStop, kHttpMethodPost, "/api/v1/session/S/cameras/C/live/stop", true, &H::StopLive},
    };
}

// No route is longer than this, so a longer path is refused before the matcher sees it.
constexpr std::size_t kLongestRoute = sizeof "/api/v1/session//cameras//archive/" - 1 + 16 + 4 + 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameCharacter(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.'; }

struct Capture {
    char name;
    bool (*takes)(char);
    std::size_t longest;
    std::string WebRoute::*into;  // null when the run is not kept
};

constexpr Capture kCaptures[] = {
    {'S', IsDigit, 16, &WebRoute::sessionId},
    {'C', IsDigit, 4, &WebRoute::cameraText},
    {'N', IsDigit, 16, nullptr},
    {'L', IsNameCharacter, 32, &WebRoute::streamName},
};

const Capture* CaptureOf(char c) {
    for (const Capture& capture : kCaptures)
        if (capture.name == c) return &capture;
    return nullptr;
}

bool Apply(const WebRouteRow& row, const std::string& path, WebRoute& out) {
    WebRoute found;
    found.route = row.route;
    std::size_t at = 0;
    for (const char* p = row.pattern; *p != '\0'; ++p) {
        const Capture* capture = CaptureOf(*p);
        if (!capture) {
            if (at >= path.size() || path[at] != *p) return false;
            ++at;
            continue;
        }
        // In every pattern a run is followed by "/" or the end, which no run takes: the
        // longest run is the only one that can match.
        const std::size_t start = at;
        while (at < path.size() && capture->takes(path[at])) ++at;
        if (at == start || at - start > capture->longest) return false;
        if (capture->into) (found.*capture->into).assign(path, start, at - start);
    }
    if (at != path.size()) return false;
    out = std::move(found);
    return true;
}

}  // namespace

const std::vector<WebRouteRow>& WebRoutes() {
    static const std::vector<WebRouteRow> rows = MakeRoutes();
    return rows;
}

const WebRouteRow* FindWebRoute(int route) {
    for (const WebRouteRow& row : WebRoutes()) {
        if (row.route == route) return &row;
    }
    return nullptr;
}

WebRoute MatchWebRoute(int method, std::string& path) {
    WebRoute result;
    path = platform::AsciiLower(std::move(path));
    if (path.compare(0, sizeof kSessionRoot - 1, kSessionRoot) != 0 || path.size() > kLongestRoute) {
        return result;
    }
    for (const WebRouteRow& row : WebRoutes()) {
        if (row.method == method && Apply(row, path, result)) return result;
    }
    return result;
}

}  // namespace zor_stuff
