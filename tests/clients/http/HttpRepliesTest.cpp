/*
 * Checks that the reply builders produce exact HTTP/1.1 responses, byte for byte, from a fixed
 * clock. Every reply carries a status line, a Date taken from that clock, a Server line and a
 * Content-Length. A Content-Type is added only when a type or body is given, and the CORS header
 * comes last. File replies also add keep-alive and no-caching headers and then append the body
 * bytes unchanged.
 */
#include "clients/http/HttpReplies.h"
#include "common/TimeHelpers.h"
#include "tests/support/ManualClock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every expected Date header below depends on this clock, so the replies can be compared whole.
const testsupport::ManualClock kClock(OleDateFromUnixMicroseconds(1797265205000000));  // Mon, 14 Dec 2026 16:20:05

// The range constructor keeps embedded NUL and high bytes, and EXPECT_EQ can print a readable diff
// of a string.
std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(FormatHttpDate, EnglishNamesTwoDigitDay) {
    // FormatHttpDate takes Unix seconds, and zero gives the epoch. The day is always padded to two
    // digits, as "01" shows.
    EXPECT_EQ(FormatHttpDate(1797265205), "Mon, 14 Dec 2026 16:20:05 GMT");
    EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(FormatHttpDate(1709210096), "Thu, 29 Feb 2024 12:34:56 GMT");
}

TEST(HttpReplies, ErrorReplies) {
    const std::string tail =
        "Date: Mon, 14 Dec 2026 16:20:05 GMT\r\nServer: KVORA/0.9\r\nContent-Length: 0\r\n"
        "Access-Control-Allow-Origin: *\r\n\r\n";
    EXPECT_EQ(MakeErrorReply(404, kClock), "HTTP/1.1 404 Not Found\r\n" + tail);
    EXPECT_EQ(MakeErrorReply(500, kClock), "HTTP/1.1 500 Internal Server Error\r\n" + tail);
}

TEST(HttpReplies, JsonReplies) {
    EXPECT_EQ(MakeJsonReply("{\"a\":1}", kClock),
              "HTTP/1.1 200 OK\r\nDate: Mon, 14 Dec 2026 16:20:05 GMT\r\nServer: KVORA/0.9\r\n"
              "Content-Length: 7\r\nContent-Type: application/json; charset=utf-8\r\n"
              "Access-Control-Allow-Origin: *\r\n\r\n{\"a\":1}");
    // An empty JSON body drops the Content-Type header entirely, not just the body.
    EXPECT_EQ(MakeJsonReply("", kClock),
              "HTTP/1.1 200 OK\r\nDate: Mon, 14 Dec 2026 16:20:05 GMT\r\nServer: KVORA/0.9\r\n"
              "Content-Length: 0\r\nAccess-Control-Allow-Origin: *\r\n\r\n");
}

TEST(HttpReplies, FileReplies) {
    const std::string head = "HTTP/1.1 200 OK\r\nDate: Mon, 14 Dec 2026 16:20:05 GMT\r\nServer: KVORA/0.9\r\n";
    const std::string tail =
        "Keep-Alive: timeout=5, max=100\r\nConnection: Keep-Alive\r\nAccess-Control-Allow-Origin: *\r\n"
        "Cache-Control: no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n";
    // The NUL and 0xFF bytes show that the body is copied as raw bytes, not as a C string.
    const std::vector<std::uint8_t> content = {'a', 0, 0xFF};
    // The explicit length of 3 keeps the embedded NUL from ending the literal.
    const std::string bytes("a\0\xFF", 3);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reply;
        std::string expected;
    };
    // For "bare", an empty type yields no Content-Type line. Playlist and segment replies add a
    // Content-Disposition naming the file.
    const Case cases[] = {
        {"picture", MakeFileReply(content, kMimeJpeg, "", kClock),
         head + "Content-Length: 3\r\nContent-Type: image/jpeg\r\n" + tail + bytes},
        {"bare", MakeFileReply({}, "", "", kClock), head + "Content-Length: 0\r\n" + tail},
        {"playlist", MakePlaylistReply(content, "index.m3u8", kClock),
         head + "Content-Length: 3\r\nContent-Type: application/x-mpegURL\r\n"
                "Content-Disposition: attachment; filename=\"index.m3u8\"\r\n" + tail + bytes},
        {"segment", MakeSegmentReply(content, "s1.ts", kClock),
         head + "Content-Length: 3\r\nContent-Type: video/MP2T\r\n"
                "Content-Disposition: attachment; filename=\"s1.ts\"\r\n" + tail + bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(c.reply), c.expected);
    }
}

}  // namespace
