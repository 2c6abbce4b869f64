#include "clients/web/WebJsonBodies.h"

#include <gtest/gtest.h>

namespace {

using namespace zor_stuff;

TEST(WebJsonBodies, ExactBytes) {
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {StatusBody(), R"({"status":"OK"})"},
        {SessionBody("123456789012345"), R"({"id":"123456789012345","start":"","status":"OK"})"},
        {CamerasBody({}), R"({"cameras":[],"status":"OK"})"},
        {CamerasBody({3, 4, 5}), R"({"cameras":[3,4,5],"status":"OK"})"},
        {ThumbnailBody(7, "/api/v1/session/1/cameras/0007/thumbnail/9"),
         R"({"camera":"7","src":"/api/v1/session/1/cameras/0007/thumbnail/9","status":"OK"})"},
        {ThumbnailsBody({}), R"({"status":"OK","thumbnails":null})"},
        {ThumbnailsBody({{1, "/a/1"}, {2, "/a/2"}}),
         R"({"status":"OK","thumbnails":[{"camera":"1","src":"/a/1"},{"camera":"2","src":"/a/2"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.got, c.want);
    }
}

}  // namespace
