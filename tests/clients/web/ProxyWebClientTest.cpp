/*
 * Drives the proxy's web API over a loopback connection. It checks how request lines are routed
 * into session id, camera text and stream name, what each route answers, and how bodies and
 * pipelined requests are framed. Sessions get 15-digit ids from the fixture's queued random
 * values, survive a closed connection and expire after 30 idle seconds on the fixture's clock.
 * Thumbnails, password handling and live routes are judged by what the fixture's helper and runner
 * record.
 */
#include <gtest/gtest.h>

#include "common/Regex.h"

#include "clients/http/HttpRequest.h"
#include "clients/web/WebRouter.h"
#include "tests/clients/web/WebApiFixture.h"

namespace webtest {
namespace {

using testsupport::LoopbackClient;
using namespace zor_stuff;

// Replaces every occurrence, and the next search starts after the inserted text, so a replacement
// that contains the pattern is not replaced again. Example: "a{id}b{id}" with "7" gives "a7b7".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One routing case: the route and parts the router must extract, and the status the connection
// must answer.
struct RouteRow {
    const char* request;  // {id} stands for a live session id
    int route;
    const char* sessionId;
    const char* cameraText;
    const char* streamName;
    int status;  // 0: the web API sends nothing
};

// Path matching ignores case ("/API/V1/SESSION" logs in) and takes percent-escaped letters as the
// letters they encode; the method does not ignore case, so "get" routes nowhere. A 3-digit id
// still routes, then fails with 500 because no such session lives. An empty or 17-digit id, a
// five-digit camera, PUT, DELETE and v2 route nowhere.
TEST_F(WebApiTest, RouteTable) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    // The live id has 15 characters, unlike the 17-digit id in the table.
    ASSERT_EQ(id.size(), 15u);
    const RouteRow rows[] = {
        {"GET /API/V1/SESSION?password=abc HTTP/1.1\r\n\r\n", kRouteLogin, "", "", "", 200},
        {"GET /api/v1/session/ HTTP/1.1\r\n\r\n", kRouteNone, "", "", "", 500},
        {"GET /api/v1/session/12345678901234567 HTTP/1.1\r\n\r\n", kRouteNone, "", "", "", 500},
        {"GET /api/v1/session/{id}/cameras/12345/thumbnail HTTP/1.1\r\n\r\n", kRouteNone, "", "", "", 500},
        {"PUT /api/v1/session/{id}/cameras HTTP/1.1\r\n\r\n", kRouteNone, "", "", "", 500},
        {"DELETE /api/v1/session/{id} HTTP/1.1\r\n\r\n", kRouteNone, "", "", "", 500},
        {"GET /api/v2/session/{id}/cameras HTTP/1.1\r\n\r\n", kRouteNone, "", "", "", 500},
        {"GET /api/v1/%73ession/{id}/c%41meras HTTP/1.1\r\n\r\n", kRouteCameras, "{id}", "", "", 200},
        {"GET /api/v1/session/123/cameras HTTP/1.1\r\n\r\n", kRouteCameras, "123", "", "", 500},
        {"GET /api/v1/session/{id} HTTP/1.1\r\n\r\n", kRouteSession, "{id}", "", "", 200},
        {"GET /api/v1/session/{id}/cameras/7/live/stop HTTP/1.1\r\n\r\n", kRouteLive, "{id}", "7", "stop", 0},
        {"POST /api/v1/session/{id}/cameras/7/live/stop HTTP/1.1\r\n\r\n", kRouteStop, "{id}", "7", "", 200},
        {"GET /api/v1/session/{id}/cameras/7/archive/x HTTP/1.1\r\n\r\n", kRouteArchive, "{id}", "7", "x", 500},
        {"get /api/v1/session HTTP/1.1\r\n\r\n", kRouteNone, "", "", "", 500},
    };
    for (const RouteRow& row : rows) {
        const std::string text = Replace(row.request, "{id}", id);
        SCOPED_TRACE(text);
        HttpRequest request;
        // Routing is checked on a separately parsed copy, before the same text is sent on the
        // connection.
        ParseRequest(text, request);
        web->RequestRouter(request);
        EXPECT_EQ(request.route, row.route);
        EXPECT_EQ(request.sessionId, Replace(row.sessionId, "{id}", id));
        EXPECT_EQ(request.cameraText, row.cameraText);
        EXPECT_EQ(request.streamName, row.streamName);

        // A request left unanswered shows as the next request's answer coming first.
        const std::string reply = Ask(client, row.status ? text : text + Get("/api/v1/session/" + id));
        // So a status-0 row expects the session's 200 and its body.
        EXPECT_EQ(StatusOf(reply), row.status ? row.status : 200);
        if (!row.status) {
            EXPECT_EQ(BodyOf(reply), "{\"id\":\"" + id + "\",\"start\":\"\",\"status\":\"OK\"}");
        }
    }
}

TEST_F(WebApiTest, BodyInALaterWriteIsAnsweredOnceAfterIt) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    // The head declares 7 body bytes and arrives alone.
    ASSERT_TRUE(client.Send("POST /api/v1/session/" + id +
                            "/cameras/1/live/stop HTTP/1.1\r\nContent-Length: 7\r\n\r\n"));
    // The head alone is not answered: the first answer to come is the stop's, after its body.
    ASSERT_TRUE(client.Send("x=1&y=2"));
    EXPECT_EQ(BodyOf(ReadReply(client)), "{\"status\":\"OK\"}");
    // The follow-up GET shows that no second answer was queued for the head, and the runner saw
    // exactly one stop.
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id))), 200);
    const auto calls = runner->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "stop");
}

TEST_F(WebApiTest, AnUnknownMethodWithABodyIsAnsweredWithItsFailure) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    const std::string head = "FOO /x HTTP/1.1\r\nContent-Length: 3\r\n\r\n";
    // Whether the head and body come in one write or two, the 3 declared bytes are consumed with
    // the unknown request, which fails with 500.
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "body in a later write" : "one write");
        if (split) {
            ASSERT_TRUE(client.Send(head));
        }
        EXPECT_EQ(StatusOf(Ask(client, split ? std::string("abc") : head + "abc")), 500);
        // The body was taken as the request's: the next request is read from its own start.
        EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id))), 200);
    }
}

TEST_F(WebApiTest, ExactBodies) {
    LoopbackClient client(harness.Port());
    random.queued = {41};
    // The queued 41 gives id 100000000000000 + 41. MaskDate hides the Date value, and
    // Content-Length 49 is the length of the JSON body.
    const std::string login = MaskDate(Ask(client, Get("/api/v1/session?password=abc")));
    EXPECT_EQ(login,
              "HTTP/1.1 200 OK\r\nDate: *\r\nServer: KVORA/0.9\r\nContent-Length: 49\r\n"
              "Content-Type: application/json; charset=utf-8\r\nAccess-Control-Allow-Origin: *\r\n\r\n"
              "{\"id\":\"100000000000041\",\"start\":\"\",\"status\":\"OK\"}");
    const std::string base = "/api/v1/session/100000000000041";
    // Read once: every thumbnail address in these rows expects this same tick, so the clock must
    // not move between readings here.
    const std::string tick = std::to_string(clock.Counter());
    // The camera is echoed as "7", but the address keeps the "0007" that was asked for.
    const struct {
        std::string target;
        std::string body;
    } rows[] = {
        {base, "{\"id\":\"100000000000041\",\"start\":\"\",\"status\":\"OK\"}"},
        {base + "/cameras", "{\"cameras\":[1,2,3],\"status\":\"OK\"}"},
        {base + "/cameras/0007/thumbnail",
         "{\"camera\":\"7\",\"src\":\"" + base + "/cameras/0007/thumbnail/" + tick + "\",\"status\":\"OK\"}"},
        {base + "/cameras/thumbnails",
         "{\"status\":\"OK\",\"thumbnails\":[{\"camera\":\"1\",\"src\":\"" + base + "/cameras/1/thumbnail/" + tick +
             "\"},{\"camera\":\"2\",\"src\":\"" + base + "/cameras/2/thumbnail/" + tick +
             "\"},{\"camera\":\"3\",\"src\":\"" + base + "/cameras/3/thumbnail/" + tick +
             "\"}]}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        const std::string reply = Ask(client, Get(row.target));
        EXPECT_EQ(StatusOf(reply), 200);
        EXPECT_EQ(BodyOf(reply), row.body);
    }
}

TEST_F(WebApiTest, EmptyRenumberingGivesEmptyLists) {
    // With no cameras, the camera list is [] but thumbnails is null rather than an empty array.
    helper.SetRenumbering({});
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    EXPECT_EQ(BodyOf(Ask(client, Get("/api/v1/session/" + id + "/cameras"))), "{\"cameras\":[],\"status\":\"OK\"}");
    EXPECT_EQ(BodyOf(Ask(client, Get("/api/v1/session/" + id + "/cameras/thumbnails"))),
              "{\"status\":\"OK\",\"thumbnails\":null}");
}

TEST_F(WebApiTest, ThumbnailAddressesOfOneCameraDifferInTheirLastPart) {
    // Each clock reading advances it one tick, so two requests for one camera get addresses ending
    // in different numbers.
    clock.SetTicksPerReading(1);
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    const std::string target = Get("/api/v1/session/" + id + "/cameras/2/thumbnail");
    const std::string first = BodyOf(Ask(client, target));
    const std::string second = BodyOf(Ask(client, target));
    const std::regex address("\\{\"camera\":\"2\",\"src\":\"/api/v1/session/" + id +
                             "/cameras/2/thumbnail/([0-9]+)\",\"status\":\"OK\"\\}");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, address)) << first;
    ASSERT_TRUE(std::regex_match(second, b, address)) << second;
    EXPECT_NE(a[1].str(), b[1].str());
}

TEST_F(WebApiTest, CameraOutsideTheRangeIsRefused) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    // Cameras 0, 2049 and 9999 are refused on thumbnail, picture and live routes alike.
    for (const char* route : {"/cameras/0/thumbnail", "/cameras/2049/thumbnail", "/cameras/0/thumbnail/5",
                              "/cameras/2049/thumbnail/5", "/cameras/0/live/webm", "/cameras/9999/live/webm"}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id + route))), 500);
    }
    EXPECT_EQ(StatusOf(Ask(client, "POST /api/v1/session/" + id + "/cameras/2049/live/stop HTTP/1.1\r\n\r\n")), 500);
    // These are refused before the runner, which records no call, not even for the stop.
    EXPECT_TRUE(runner->Calls().empty());
}

// The helper receives the first "password" value, percent-decoded and cut or space-padded to eight
// characters. So "abc" arrives as "abc" plus five spaces, and "abcdefghij" as "abcdefgh". An empty
// value gives eight spaces, while no such key gives an empty string. The key is case-sensitive,
// and "+" stays a plus.
TEST_F(WebApiTest, PasswordAsTheBridgeReceivesIt) {
    const struct {
        const char* query;
        const char* password;
    } rows[] = {
        {"", ""},
        {"?password=", "        "},
        {"?password=abc", "abc     "},
        {"?password=abcdefghij", "abcdefgh"},
        {"?password=xyz&password=abc", "xyz     "},
        {"?Password=abc", ""},
        {"?password=%61b%63", "abc     "},
        {"?pass=1&password=ab+c", "ab+c    "},
    };
    LoopbackClient client(harness.Port());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        const std::size_t before = helper.Passwords().size();
        Ask(client, Get(std::string("/api/v1/session") + row.query));
        const auto passwords = helper.Passwords();
        // Every login request, even one with no password, reaches the helper exactly once.
        ASSERT_EQ(passwords.size(), before + 1);
        EXPECT_EQ(passwords.back(), row.password);
    }
}

TEST_F(WebApiTest, RefusedLoginLeavesNoSession) {
    LoopbackClient client(harness.Port());
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session?password=wrong"))), 500);
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session"))), 500);
    // Past the 30-second limit nothing expires, so neither refused login made a session.
    clock.AdvanceSeconds(31);
    EXPECT_TRUE(web->ExpireSessions().empty());
}

TEST_F(WebApiTest, SessionWorksFromAnotherConnection) {
    LoopbackClient first(harness.Port());
    const std::string id = Login(first);
    // The first connection is closed before the second uses the id, so the id alone finds the
    // session.
    first.Close();
    LoopbackClient second(harness.Port());
    EXPECT_EQ(BodyOf(Ask(second, Get("/api/v1/session/" + id + "/cameras"))),
              "{\"cameras\":[1,2,3],\"status\":\"OK\"}");
}

TEST_F(WebApiTest, AClosedConnectionIsReportedToTheRunnerAndItsSessionLivesOn) {
    LoopbackClient first(harness.Port());
    const std::string id = Login(first);
    unsigned firstId = 0;
    // The harness reports the connection's id, which the runner's "closed" call must carry.
    ASSERT_TRUE(harness.WaitForConnects(1, &firstId));
    first.Close();
    ASSERT_TRUE(harness.WaitUntil([](const auto& events) {
        return !events.empty() && events.back().kind == testsupport::ClientHarness::Event::Disconnected;
    }));
    const auto calls = runner->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "closed");
    EXPECT_EQ(calls[0].clientId, static_cast<int>(firstId));
    LoopbackClient second(harness.Port());
    EXPECT_EQ(StatusOf(Ask(second, Get("/api/v1/session/" + id))), 200);
}

TEST_F(WebApiTest, TwoRequestsInOneWriteAreBothAnswered) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    // Both requests in one write are answered, in the order sent.
    ASSERT_TRUE(client.Send(Get("/api/v1/session/" + id + "/cameras") + Get("/api/v1/session/" + id)));
    EXPECT_EQ(BodyOf(ReadReply(client)), "{\"cameras\":[1,2,3],\"status\":\"OK\"}");
    EXPECT_EQ(BodyOf(ReadReply(client)), "{\"id\":\"" + id + "\",\"start\":\"\",\"status\":\"OK\"}");
}

TEST_F(WebApiTest, SessionIdsAreFifteenDigitsAndACollisionDrawsAgain) {
    LoopbackClient client(harness.Port());
    const std::uint64_t span = 900'000'000'000'000ULL;
    // The top value is drawn again (it would favour small ids); 5 and 5 + span give one id.
    random.queued = {UINT64_MAX, 5, 5 + span, 7, 899'999'999'999'999ULL};
    // 5 gives 100000000000005. Then 5 + span maps to the same id and is drawn again, giving 7. The
    // top of the range, 899999999999999, gives 999999999999999.
    EXPECT_EQ(Login(client), "100000000000005");
    EXPECT_EQ(Login(client), "100000000000007");
    EXPECT_EQ(Login(client), "999999999999999");
    // Draws after the queue runs out must still give 15 digits with no leading zero.
    for (int i = 0; i < 20; ++i) {
        const std::string id = Login(client);
        SCOPED_TRACE(id);
        EXPECT_TRUE(std::regex_match(id, std::regex("[1-9][0-9]{14}")));
    }
}

TEST_F(WebApiTest, IdleSessionExpiresJustAfterThirtySeconds) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    // At exactly 30 seconds the session survives. One tick later the cleanup round ends it, asks
    // the runner to stop it "everywhere", and the id is refused.
    clock.AdvanceSeconds(30);
    web->RunCleanupRound();
    EXPECT_TRUE(runner->Calls().empty());
    clock.AdvanceTicks(1);
    web->RunCleanupRound();
    const auto calls = runner->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "everywhere");
    EXPECT_EQ(calls[0].sessionId, id);
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id))), 500);
}

TEST_F(WebApiTest, RequestRenewsTheSession) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    // The request at 29 s renews the session. Another 29 s of idleness leaves it alive, and 2 s
    // more make 31, so it expires.
    clock.AdvanceSeconds(29);
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id + "/cameras"))), 200);
    clock.AdvanceSeconds(29);
    EXPECT_TRUE(web->ExpireSessions().empty());
    clock.AdvanceSeconds(2);
    EXPECT_EQ(web->ExpireSessions(), std::vector<std::string>{id});
}

TEST_F(WebApiTest, ThumbnailsFitAndKeepTheAspect) {
    LoopbackClient client(harness.Port());
    const std::string id = Login(client);
    const std::string camera1 = Get("/api/v1/session/" + id + "/cameras/1/thumbnail/1");
    // No frame for camera 1 yet, so 404, though the request still reaches the helper as camera 11.
    EXPECT_EQ(StatusOf(Ask(client, camera1)), 404);
    PutJpeg(11, 704, 576);
    PutJpeg(12, 640, 480);
    TZorFrame yuyv;
    yuyv.camera = 13;
    yuyv.time = 46000.25;
    yuyv.width = 320;
    yuyv.height = 240;
    yuyv.colour = 1;
    yuyv.format = kFormatYuyv;
    yuyv.data.assign(320 * 240 * 2, 128);
    frames->Put(yuyv, {IsFrameOfCamera, 13});

    const struct {
        const char* camera;
        int width;
        int height;
    } rows[] = {{"1", 128, 104}, {"2", 128, 96}, {"0007", 128, 96}, {"1", 128, 104}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.camera);
        const std::string reply =
            Ask(client, Get("/api/v1/session/" + id + "/cameras/" + row.camera + "/thumbnail/99"));
        ASSERT_EQ(StatusOf(reply), 200);
        EXPECT_NE(reply.find("\r\nContent-Type: image/jpeg\r\n"), std::string::npos);
        EXPECT_EQ(reply.find("Content-Disposition"), std::string::npos);
        EXPECT_EQ(JpegSize(BodyOf(reply)), std::make_pair(row.width, row.height));
    }
    const auto requests = helper.CameraRequests();
    // The helper gets one request per picture request, the 404 included: camera 1 asks for 11,
    // camera 2 for 12, and the "0007" row for 13.
    const std::vector<std::pair<int, bool>> wanted = {{11, true}, {11, true}, {12, true}, {13, true}, {11, true}};
    EXPECT_EQ(requests, wanted);
}

TEST_F(WebApiTest, CameraNotViewableGetsAnAddressButNoPicture) {
    helper.AddUser({"limited ", false, {2}});
    PutJpeg(11, 640, 480);
    PutJpeg(12, 640, 480);
    LoopbackClient client(harness.Port());
    const std::string id = Login(client, "limited");
    // This user gets an address for camera 1 but a 404 for its picture; only camera 12 is asked of
    // the helper.
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id + "/cameras/1/thumbnail"))), 200);
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id + "/cameras/1/thumbnail/5"))), 404);
    EXPECT_EQ(StatusOf(Ask(client, Get("/api/v1/session/" + id + "/cameras/2/thumbnail/5"))), 200);
    EXPECT_EQ(helper.CameraRequests(), (std::vector<std::pair<int, bool>>{{12, true}}));
}

TEST_F(WebApiTest, LiveRoutesReachTheRunner) {
    helper.AddUser({"limited ", false, {2}});
    LoopbackClient client(harness.Port());
    const std::string id = Login(client, "limited");
    const std::string live = "/api/v1/session/" + id + "/cameras/";
    const std::string stop = "POST " + live + "2/live/stop HTTP/1.1\r\n\r\n";

    EXPECT_EQ(StatusOf(Ask(client, Get(live + "1/live/webm"))), 500);       // not viewable
    EXPECT_EQ(StatusOf(Ask(client, "POST " + live + "1/live/stop HTTP/1.1\r\n\r\n")), 500);
    EXPECT_TRUE(runner->Calls().empty());

    // The live GET is answered by nothing here, so the session reply is the first answer to come
    // back.
    EXPECT_EQ(BodyOf(Ask(client, Get(live + "2/live/M3U8MPEG4") + Get("/api/v1/session/" + id))),
              "{\"id\":\"" + id + "\",\"start\":\"\",\"status\":\"OK\"}");
    EXPECT_EQ(BodyOf(Ask(client, stop)), "{\"status\":\"OK\"}");
    // With the runner taking no requests and finding no stream to stop, both routes answer 500,
    // yet each call is still recorded.
    runner->takeRequests = false;
    runner->streamToStop = false;
    EXPECT_EQ(StatusOf(Ask(client, Get(live + "2/live/webm"))), 500);
    EXPECT_EQ(StatusOf(Ask(client, stop)), 500);

    const auto calls = runner->Calls();
    ASSERT_EQ(calls.size(), 4u);
    const char* kinds[] = {"request", "stop", "request", "stop"};
    // The stream name reaches the runner lower-cased, and camera 2 reaches it as camera 12.
    const char* whats[] = {"m3u8mpeg4", "", "webm", ""};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].kind, kinds[i]);
        EXPECT_EQ(calls[i].what, whats[i]);
        EXPECT_EQ(calls[i].sessionId, id);
        EXPECT_EQ(calls[i].camera, 12u);
    }
}

}  // namespace
}  // namespace webtest
