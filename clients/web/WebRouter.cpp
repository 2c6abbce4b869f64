#include "clients/web/WebRouter.h"

#include <regex>
#include <utility>
#include <vector>

#include "clients/http/HttpRequest.h"
#include "platform/Text.h"

namespace zor_stuff {
namespace {

const char kSessionRoot[] = "/api/v1/session";

struct RoutePattern {
    int route;
    std::regex expression;
    int streamCapture;  // index of the stream-name capture, 0 when there is none
};

std::vector<RoutePattern> MakeGetPatterns() {
    const std::string s = "/api/v1/session/([0-9]{1,16})";
    const std::string c = "/cameras/([0-9]{1,4})";
    const std::string l = "([a-zA-Z0-9.]{1,32})";
    std::vector<RoutePattern> patterns;
    patterns.push_back({kRouteSession, std::regex(s), 0});
    patterns.push_back({kRouteCameras, std::regex(s + "/cameras"), 0});
    patterns.push_back({kRouteThumbnails, std::regex(s + "/cameras/thumbnails"), 0});
    patterns.push_back({kRouteThumbnailAddress, std::regex(s + c + "/thumbnail"), 0});
    patterns.push_back({kRouteThumbnail, std::regex(s + c + "/thumbnail/[0-9]{1,16}"), 0});
    patterns.push_back({kRouteLive, std::regex(s + c + "/live/" + l), 3});
    patterns.push_back({kRouteArchive, std::regex(s + c + "/archive/" + l), 3});
    return patterns;
}

// Compiled once for the process; a const std::regex may be matched from many threads.
const std::vector<RoutePattern>& GetPatterns() {
    static const std::vector<RoutePattern> patterns = MakeGetPatterns();
    return patterns;
}

const RoutePattern& StopPattern() {
    static const RoutePattern pattern{
        kRouteStop, std::regex("/api/v1/session/([0-9]{1,16})/cameras/([0-9]{1,4})/live/stop"), 0};
    return pattern;
}

// No route is longer than this, so a longer path is refused before the matcher sees it.
constexpr std::size_t kLongestRoute = sizeof "/api/v1/session//cameras//archive/" - 1 + 16 + 4 + 32;

bool Apply(const RoutePattern& pattern, const std::string& path, WebRoute& out) {
    std::smatch match;
    if (!std::regex_match(path, match, pattern.expression)) return false;
    out.route = pattern.route;
    out.sessionId = match[1].str();
    if (match.size() > 2) out.cameraText = match[2].str();
    if (pattern.streamCapture != 0) out.streamName = match[pattern.streamCapture].str();
    return true;
}

}  // namespace

WebRoute MatchWebRoute(int method, std::string& path) {
    WebRoute result;
    path = platform::AsciiLower(std::move(path));
    if (path.compare(0, sizeof kSessionRoot - 1, kSessionRoot) != 0 || path.size() > kLongestRoute) {
        return result;
    }
    if (method == kHttpMethodGet) {
        if (path == kSessionRoot) {
            result.route = kRouteLogin;
            return result;
        }
        for (const RoutePattern& pattern : GetPatterns()) {
            if (Apply(pattern, path, result)) return result;
        }
    } else if (method == kHttpMethodPost) {
        Apply(StopPattern(), path, result);
    }
    return result;
}

}  // namespace zor_stuff
