#include "clients/web/WebRouter.h"

#include <gtest/gtest.h>

namespace {

using namespace zor_stuff;

struct RouteCase {
    int method;
    const char* path;
    int route;
    const char* sessionId;
    const char* cameraText;
    const char* streamName;
};

TEST(WebRouter, MatchesWholePathsOnly) {
    const RouteCase cases[] = {
        {kHttpMethodGet, "/api/v1/session", kRouteLogin, "", "", ""},
        {kHttpMethodGet, "/API/V1/SESSION", kRouteLogin, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/sessions", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/1234567890123456", kRouteSession, "1234567890123456", "", ""},
        {kHttpMethodGet, "/api/v1/session/12345678901234567", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras", kRouteCameras, "12", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/CAMERAS/Thumbnails", kRouteThumbnails, "12", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/0007/thumbnail", kRouteThumbnailAddress, "12", "0007", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/12345/thumbnail", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/thumbnail/99", kRouteThumbnail, "12", "7", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/thumbnail/12345678901234567", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/thumbnail/", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/live/WebM", kRouteLive, "12", "7", "webm"},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/live/playlist0.ts", kRouteLive, "12", "7", "playlist0.ts"},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/live/stop", kRouteLive, "12", "7", "stop"},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/live/a_b", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/live/123456789012345678901234567890123", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/api/v1/session/12/cameras/7/archive/x.y", kRouteArchive, "12", "7", "x.y"},
        {kHttpMethodPost, "/api/v1/session/12/cameras/7/live/stop", kRouteStop, "12", "7", ""},
        {kHttpMethodPost, "/api/v1/session/12/cameras/7/live/webm", kRouteNone, "", "", ""},
        {kHttpMethodPost, "/api/v1/session", kRouteNone, "", "", ""},
        {kHttpMethodPut, "/api/v1/session", kRouteNone, "", "", ""},
        {kHttpMethodDelete, "/api/v1/session/12/cameras", kRouteNone, "", "", ""},
        {kHttpMethodNone, "/api/v1/session", kRouteNone, "", "", ""},
        {kHttpMethodGet, "/x/api/v1/session", kRouteNone, "", "", ""},
        {kHttpMethodGet, "", kRouteNone, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + c.path);
        std::string path = c.path;
        const zor_stuff::WebRoute got = MatchWebRoute(c.method, path);
        EXPECT_EQ(got.route, c.route);
        EXPECT_EQ(got.sessionId, c.sessionId);
        EXPECT_EQ(got.cameraText, c.cameraText);
        EXPECT_EQ(got.streamName, c.streamName);
    }
}

TEST(WebRouter, LowerCasesThePathInPlace) {
    std::string path = "/API/v1/Session/1/Cameras/\xC0";
    MatchWebRoute(kHttpMethodGet, path);
    EXPECT_EQ(path, "/api/v1/session/1/cameras/\xC0");
}

TEST(WebRouter, LongPathIsRefusedWithoutHarm) {
    std::string path = "/api/v1/session/1/cameras/1/live/" + std::string(100000, 'a');
    EXPECT_EQ(MatchWebRoute(kHttpMethodGet, path).route, zor_stuff::kRouteNone);
}

}  // namespace
