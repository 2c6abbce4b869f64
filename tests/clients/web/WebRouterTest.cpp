/*
 * Tests MatchWebRoute, which lower-cases a path in place and maps it, with the HTTP method, to a
 * route and its captured session id, camera text and stream name. One table pins single cases. A
 * further test checks in-place lower-casing, and another refuses a huge path. The last compares
 * the matcher with regular expressions over every mix of route pieces around their length bounds.
 */
#include "clients/web/WebRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include "common/Regex.h"
#include <string>
#include <vector>

namespace {

using namespace zor_stuff;

// Expected result of one path; captures a route does not have are empty strings.
struct RouteCase {
    int method;
    const char* path;
    int route;
    const char* sessionId;
    const char* cameraText;
    const char* streamName;
};

// Bounds shown here: session ids take 1 to 16 digits and cameras 1 to 4. Thumbnail numbers take at
// most 16 digits, and stream names 1 to 32 letters, digits or dots. Under GET, "live/stop" is an
// ordinary live route with stream "stop"; only POST makes it kRouteStop. Stream names come back
// lower-cased ("WebM" gives "webm"), and a trailing slash never matches.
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
        // A copy, because the matcher changes its argument in place.
        std::string path = c.path;
        const zor_stuff::WebRoute got = MatchWebRoute(c.method, path);
        EXPECT_EQ(got.route, c.route);
        EXPECT_EQ(got.sessionId, c.sessionId);
        EXPECT_EQ(got.cameraText, c.cameraText);
        EXPECT_EQ(got.streamName, c.streamName);
    }
}

TEST(WebRouter, LowerCasesThePathInPlace) {
    // The trailing non-ASCII byte must come through unchanged while the ASCII letters are lowered.
    std::string path = "/API/v1/Session/1/Cameras/\xC0";
    MatchWebRoute(kHttpMethodGet, path);
    EXPECT_EQ(path, "/api/v1/session/1/cameras/\xC0");
}

TEST(WebRouter, LongPathIsRefusedWithoutHarm) {
    // About 100,000 characters, far past the 32 a stream name may have. The route must still be
    // kRouteNone.
    std::string path = "/api/v1/session/1/cameras/1/live/" + std::string(100000, 'a');
    EXPECT_EQ(MatchWebRoute(kHttpMethodGet, path).route, zor_stuff::kRouteNone);
}

// The routes as regular expressions, the way the web API's description gives them, tried in
// its order on paths made of every route's pieces with runs just inside and just outside
// their bounds: the matcher must pick the same route and captures on each.
TEST(WebRouter, AgreesWithTheRouteExpressions) {
    // Session, camera, thumbnail number and stream name, with the same bounds the matcher uses.
    const std::string S = "([0-9]{1,16})", C = "([0-9]{1,4})", N = "([0-9]{1,16})", L = "([a-zA-Z0-9.]{1,32})";
    const std::string root = "/api/v1/session";
    struct Expression {
        int method;
        int route;
        std::regex pattern;
        int stream;  // the capture of the stream name, 0 when there is none
    };
    // Tried top to bottom, and the first match wins. That is why GET ".../live/stop" is taken by
    // the live expression and only POST reaches kRouteStop.
    const Expression expressions[] = {
        {kHttpMethodGet, kRouteLogin, std::regex(root), 0},
        {kHttpMethodGet, kRouteSession, std::regex(root + "/" + S), 0},
        {kHttpMethodGet, kRouteCameras, std::regex(root + "/" + S + "/cameras"), 0},
        {kHttpMethodGet, kRouteThumbnails, std::regex(root + "/" + S + "/cameras/thumbnails"), 0},
        {kHttpMethodGet, kRouteThumbnailAddress, std::regex(root + "/" + S + "/cameras/" + C + "/thumbnail"), 0},
        {kHttpMethodGet, kRouteThumbnail, std::regex(root + "/" + S + "/cameras/" + C + "/thumbnail/" + N), 0},
        {kHttpMethodGet, kRouteLive, std::regex(root + "/" + S + "/cameras/" + C + "/live/" + L), 3},
        {kHttpMethodGet, kRouteArchive, std::regex(root + "/" + S + "/cameras/" + C + "/archive/" + L), 3},
        {kHttpMethodPost, kRouteStop, std::regex(root + "/" + S + "/cameras/" + C + "/live/stop"), 0},
    };
    // Each run sits just inside or just outside a bound. There are 16 and 17 digits, 4 and 5
    // digits, and 32 characters ("." plus 31, or "9" plus 31) against 33. There are also an
    // underscore outside the name characters and stray slashes. All runs are lower case, so the
    // matcher's lower-casing never makes it disagree with the case-sensitive expressions.
    const std::vector<std::string> runs = {"", "0", "7", "0042", "12345", "1234567890123456", "12345678901234567",
                                           "a", "stop", "x.y", "a_b", "7/", "/", "." + std::string(31, 'z'),
                                           std::string(33, 'q'), "9" + std::string(31, 'b')};
    // Each "#" is a slot filled with a second or third run. The tails include near-misses such as
    // "thumbnails" after a camera and "live" without a name.
    const std::vector<std::string> tails = {"", "/cameras", "/cameras/thumbnails", "/cameras/#", "/cameras/#/thumbnail",
                                            "/cameras/#/thumbnail/#", "/cameras/#/live/#", "/cameras/#/archive/#",
                                            "/cameras/#/live/stop", "/cameras/#/thumbnails", "/cameras/#/live"};
    const auto check = [&expressions](const std::string& path) {
        for (const int method : {kHttpMethodGet, kHttpMethodPost}) {
            // Stays default-constructed when no expression matches, and the matcher must then
            // return the same empty result.
            WebRoute expected;
            for (const Expression& e : expressions) {
                std::smatch match;
                if (e.method != method || !std::regex_match(path, match, e.pattern)) continue;
                expected.route = e.route;
                // Group 1 is always the session and group 2 the camera; the login expression has
                // no groups, so its match size is 1.
                if (match.size() > 1) expected.sessionId = match[1].str();
                if (match.size() > 2) expected.cameraText = match[2].str();
                // Group 3 exists only for live and archive, which is why the stream capture is
                // named per expression and not found by position.
                if (e.stream != 0) expected.streamName = match[e.stream].str();
                break;
            }
            std::string matched = path;
            const WebRoute got = MatchWebRoute(method, matched);
            SCOPED_TRACE(std::to_string(method) + " " + path);
            EXPECT_EQ(got.route, expected.route);
            EXPECT_EQ(got.sessionId, expected.sessionId);
            EXPECT_EQ(got.cameraText, expected.cameraText);
            EXPECT_EQ(got.streamName, expected.streamName);
        }
    };
    for (const std::string& tail : tails) {
        // Tails with no mark run once per first run, one mark multiplies by all runs, and two
        // marks by all runs again. The three two-mark tails give 16 × 16 × 16 = 4096 paths each,
        // and every path is checked under both GET and POST.
        const auto marks = std::count(tail.begin(), tail.end(), '#');
        for (const std::string& first : runs)
            for (std::size_t second = 0; second < (marks > 0 ? runs.size() : 1); ++second)
                for (std::size_t third = 0; third < (marks > 1 ? runs.size() : 1); ++third) {
                    std::string path = root + "/" + first;
                    int k = 0;
                    // The first "#" takes runs[second] and the next takes runs[third]. For
                    // example, first "12", second "0042" and third "stop" on "/cameras/#/live/#"
                    // give "/api/v1/session/12/cameras/0042/live/stop".
                    for (char c : tail) path += c == '#' ? runs[k++ == 0 ? second : third] : std::string(1, c);
                    check(path);
                }
    }
}

}  // namespace
