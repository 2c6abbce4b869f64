#include "clients/web/WebRouter.h"

#include <utility>

#include "platform/Text.h"

namespace zor_stuff {
namespace {

const char kSessionRoot[] = "/api/v1/session";

std::vector<WebRouteRow> MakeRoutes() {
    using H = WebRouteHandlers;
    const std::string s = "/api/v1/session/([0-9]{1,16})";
    const std::string c = "/cameras/([0-9]{1,4})";
    const std::string l = "([a-zA-Z0-9.]{1,32})";
    const int get = kHttpMethodGet;
    std::vector<WebRouteRow> rows;
    rows.push_back({kRouteLogin, get, std::regex(kSessionRoot), 0, false, &H::Login});
    rows.push_back({kRouteSession, get, std::regex(s), 0, true, &H::SessionInfoReply});
    rows.push_back({kRouteCameras, get, std::regex(s + "/cameras"), 0, true, &H::CameraList});
    rows.push_back({kRouteThumbnails, get, std::regex(s + "/cameras/thumbnails"), 0, true, &H::Thumbnails});
    rows.push_back({kRouteThumbnailAddress, get, std::regex(s + c + "/thumbnail"), 0, true, &H::ThumbnailAddressReply});
    rows.push_back({kRouteThumbnail, get, std::regex(s + c + "/thumbnail/[0-9]{1,16}"), 0, true, &H::Thumbnail});
    rows.push_back({kRouteLive, get, std::regex(s + c + "/live/" + l), 3, true, &H::Live});
    // The archive has no handling over the web: an error rather than no answer, so that the
    // client does not wait for ever.
    rows.push_back({kRouteArchive, get, std::regex(s + c + "/archive/" + l), 3, true, nullptr});
    rows.push_back({kRouteStop, kHttpMethodPost, std::regex(s + c + "/live/stop"), 0, true, &H::StopLive});
    return rows;
}

// No route is longer than this, so a longer path is refused before the matcher sees it.
constexpr std::size_t kLongestRoute = sizeof "/api/v1/session//cameras//archive/" - 1 + 16 + 4 + 32;

bool Apply(const WebRouteRow& row, const std::string& path, WebRoute& out) {
    std::smatch match;
    if (!std::regex_match(path, match, row.pattern)) return false;
    out.route = row.route;
    if (match.size() > 1) out.sessionId = match[1].str();
    if (match.size() > 2) out.cameraText = match[2].str();
    if (row.streamCapture != 0) out.streamName = match[row.streamCapture].str();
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
