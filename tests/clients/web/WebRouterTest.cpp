#include "clients/web/WebRouter.h"

#include <gtest/gtest.h>

namespace {

using zor_stuff::MatchWebRoute;

struct RouteCase {
    int method;
    const char* path;
    int route;
    const char* sessionId;
    const char* cameraText;
    const char* streamName;
};

TEST(WebRouter, MatchesWholePathsOnly) {
    const std::string sixteen = "1234567890123456";
    const RouteCase cases[] = {
        {1, "/api/v1/session", 1, "", "", ""},
        {1, "/API/V1/SESSION", 1, "", "", ""},
        {1, "/api/v1/session/", 0, "", "", ""},
        {1, "/api/v1/sessions", 0, "", "", ""},
        {1, "/api/v1/session/1234567890123456", 2, "1234567890123456", "", ""},
        {1, "/api/v1/session/12345678901234567", 0, "", "", ""},
        {1, "/api/v1/session/12/cameras", 3, "12", "", ""},
        {1, "/api/v1/session/12/cameras/", 0, "", "", ""},
        {1, "/api/v1/session/12/CAMERAS/Thumbnails", 4, "12", "", ""},
        {1, "/api/v1/session/12/cameras/0007/thumbnail", 5, "12", "0007", ""},
        {1, "/api/v1/session/12/cameras/12345/thumbnail", 0, "", "", ""},
        {1, "/api/v1/session/12/cameras/7/thumbnail/99", 6, "12", "7", ""},
        {1, "/api/v1/session/12/cameras/7/thumbnail/12345678901234567", 0, "", "", ""},
        {1, "/api/v1/session/12/cameras/7/thumbnail/", 0, "", "", ""},
        {1, "/api/v1/session/12/cameras/7/live/WebM", 7, "12", "7", "webm"},
        {1, "/api/v1/session/12/cameras/7/live/playlist0.ts", 7, "12", "7", "playlist0.ts"},
        {1, "/api/v1/session/12/cameras/7/live/stop", 7, "12", "7", "stop"},
        {1, "/api/v1/session/12/cameras/7/live/a_b", 0, "", "", ""},
        {1, "/api/v1/session/12/cameras/7/live/123456789012345678901234567890123", 0, "", "", ""},
        {1, "/api/v1/session/12/cameras/7/archive/x.y", 9, "12", "7", "x.y"},
        {2, "/api/v1/session/12/cameras/7/live/stop", 11, "12", "7", ""},
        {2, "/api/v1/session/12/cameras/7/live/webm", 0, "", "", ""},
        {2, "/api/v1/session", 0, "", "", ""},
        {3, "/api/v1/session", 0, "", "", ""},
        {4, "/api/v1/session/12/cameras", 0, "", "", ""},
        {0, "/api/v1/session", 0, "", "", ""},
        {1, "/x/api/v1/session", 0, "", "", ""},
        {1, "", 0, "", "", ""},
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
    MatchWebRoute(1, path);
    EXPECT_EQ(path, "/api/v1/session/1/cameras/\xC0");
}

TEST(WebRouter, LongPathIsRefusedWithoutHarm) {
    std::string path = "/api/v1/session/1/cameras/1/live/" + std::string(100000, 'a');
    EXPECT_EQ(MatchWebRoute(1, path).route, 0);
}

}  // namespace
