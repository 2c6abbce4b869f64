#pragma once
// The routes of the web API in one table: each route's number, method, path pattern and the
// handler that serves it. The matcher and the web API's dispatch both read it.
#include <memory>
#include <string>
#include <vector>

#include "clients/http/HttpRequest.h"

namespace meta {
class SessionInfo;
}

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

// What a handler is given: the connection's own session, and for a route inside a session
// the record its id names (null for a login).
struct WebCall {
    unsigned clientId;
    const std::shared_ptr<meta::SessionInfo>& connection;
    const meta::SessionInfo* record;
    const HttpRequest& request;
};

// The web API's side of the table: one handler per served route.
class WebRouteHandlers {
public:
    virtual void Login(const WebCall& call) = 0;
    virtual void SessionInfoReply(const WebCall& call) = 0;
    virtual void CameraList(const WebCall& call) = 0;
    virtual void Thumbnails(const WebCall& call) = 0;
    virtual void ThumbnailAddressReply(const WebCall& call) = 0;
    virtual void Thumbnail(const WebCall& call) = 0;
    virtual void Live(const WebCall& call) = 0;
    virtual void StopLive(const WebCall& call) = 0;

protected:
    ~WebRouteHandlers() = default;
};

struct WebRouteRow {
    int route;
    int method;          // as the parser numbers it
    // Matched against the whole lower-cased path: its small letters, digits and other
    // characters stand for themselves, and each capital for a run of the characters it
    // takes: S the session id, 1 to 16 digits; C the camera, 1 to 4 digits; N 1 to 16 digits
    // that are not kept; L the stream name, 1 to 32 of letters, digits and ".".
    const char* pattern;
    bool inSession;      // the path names a session, which must be known
    // Null for a route that is matched but not served: it gets an error reply.
    void (WebRouteHandlers::*handler)(const WebCall&);
};

const std::vector<WebRouteRow>& WebRoutes();
// The row of a route number; null for kRouteNone and unused numbers.
const WebRouteRow* FindWebRoute(int route);

// `method` as the parser numbers it (1 GET, 2 POST, others take no route). The path is
// lower-cased in place (ASCII letters only) before it is matched, as a whole, against the
// routes; so a stream name always comes back in small letters.
WebRoute MatchWebRoute(int method, std::string& path);

}  // namespace zor_stuff
