/*
 * Checks the JSON body builders byte for byte. Object keys come out in alphabetical order, and
 * camera numbers are written as strings. The second test builds the same thumbnail lists with
 * nlohmann::json and compares the dump exactly, string escaping included.
 */
#include "clients/web/WebJsonBodies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace {

using namespace zor_stuff;

// The exact bytes show that an empty thumbnail list becomes null while an empty camera list stays
// [], and that a login's start field is an empty string.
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

// The thumbnail list is written without the JSON library: its addresses, whatever bytes they
// hold, come out as the library writes them.
TEST(WebJsonBodies, ThumbnailListWritesAddressesAsTheLibraryDoes) {
    // The addresses cover an empty string, a quote, a backslash, a tab, a control byte, DEL and
    // multi-byte non-ASCII bytes.
    const char* const addresses[] = {"/a/1", "", "q\"uote", "back\\slash", "tab\tand\x01", "\x7F", "\xD0\x9A\xD0\xB0"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        // -3 and 2048 check that camera numbers pass through std::to_string whatever their sign or
        // width.
        const std::vector<ThumbnailEntry> entries{{-3, address}, {2048, address}};
        nlohmann::json list;
        for (const ThumbnailEntry& entry : entries)
            list.push_back({{"camera", std::to_string(entry.camera)}, {"src", entry.address}});
        EXPECT_EQ(ThumbnailsBody(entries), (nlohmann::json{{"status", "OK"}, {"thumbnails", list}}.dump()));
    }
}

}  // namespace
