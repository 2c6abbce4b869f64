#pragma once
// Which route of the web API a request path names, and the parts of the path it keeps.
#include <string>

namespace zor_stuff {

// Route numbers as the request record carries them; 8 and 10 are not used.
enum WebRouteNumber : int {
    kRouteNone = 0,
    kRouteLogin = 1,
    kRouteSession = 2,
    kRouteCameras = 3,
    kRouteThumbnails = 4,
    kRouteThumbnailAddress = 5,
    kRouteThumbnail = 6,
    kRouteLive = 7,
    kRouteArchive = 9,
    kRouteStop = 11,
};

struct WebRoute {
    int route = kRouteNone;
    std::string sessionId;
    std::string cameraText;
    std::string streamName;
};

// `method` as the parser numbers it (1 GET, 2 POST, others take no route). The path is
// lower-cased in place (ASCII letters only) before it is matched, as a whole, against the
// routes; so a stream name always comes back in small letters.
WebRoute MatchWebRoute(int method, std::string& path);

}  // namespace zor_stuff
