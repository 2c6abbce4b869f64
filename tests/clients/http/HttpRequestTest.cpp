/*
 * Table-driven checks of ParseRequest, PercentDecode and ParseParameters. ParseRequest copies the
 * text, fills in the method code, path, headers and parameters, and returns how many body bytes
 * are still expected. The table gives the method codes: 0 for none or unknown, 1 GET, 2 POST, 3
 * PUT, 4 DELETE. Parameters come from the target's query or, once the whole body is present, from
 * the body instead.
 */
#include "clients/http/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// `pending` is the expected return value of ParseRequest, that is, the body bytes still to come.
struct ParseCase {
    const char* name;
    std::string text;
    int method;
    const char* path;
    std::uint32_t pending;
    HttpFields parameters;
};

TEST(ParseRequest, Cases) {
    // The head declares 12 body bytes, and "password=abc" is exactly 12. Cases append that body,
    // or one byte more, to this head.
    const std::string post = "POST /s?t=1 HTTP/1.1\r\nContent-Length: 12\r\n\r\n";
    // Content-Length is read as the cases show. 0x10 gives 16 and 010 gives 8, -5 wraps to 2^32 −
    // 5, and trailing junk is ignored. A value past 32 bits, or one with no digits, is skipped,
    // and then a later header may still count. The first valid value wins, and the lowercase
    // header name is not recognized.
    const ParseCase cases[] = {
        {"one parameter", "GET /api/v1/session?password=abc HTTP/1.1\r\nHost: h\r\n\r\n", 1, "/api/v1/session", 0,
         {{"password", "abc"}}},
        {"small-letter method", "get /a HTTP/1.1\r\n\r\n", 0, "", 0, {}},
        {"several blanks", "GET    /a?b=1    HTTP/1.1\r\n\r\n", 1, "/a", 0, {{"b", "1"}}},
        {"no version", "GET /a\r\n\r\n", 1, "/a", 0, {}},
        {"every method", "DELETE /d HTTP/1.1\r\n\r\n", 4, "/d", 0, {}},
        {"put", "PUT /p HTTP/1.1\r\n\r\n", 3, "/p", 0, {}},
        {"body still to come", post, 2, "/s", 12, {{"t", "1"}}},
        {"body whole replaces the target's", post + "password=abc", 2, "/s", 0, {{"password", "abc"}}},
        {"body decoded", "POST /s HTTP/1.1\r\nContent-Length: 9\r\n\r\na=1%26b=2", 2, "/s", 0,
         {{"a", "1"}, {"b", "2"}}},
        {"body not right after the head", post + "password=abcd", 2, "/s", 12, {{"t", "1"}}},
        {"small-letter content-length", "POST /s HTTP/1.1\r\ncontent-length: 12\r\n\r\n", 2, "/s", 0, {}},
        {"length abc", "POST /s HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 2, "/s", 0, {}},
        {"length past 32 bits", "POST /s HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 2, "/s", 0, {}},
        {"length 0x10", "POST /s HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 2, "/s", 16, {}},
        {"length 010", "POST /s HTTP/1.1\r\nContent-Length: 010\r\n\r\n", 2, "/s", 8, {}},
        {"length -5 wraps", "POST /s HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 2, "/s", 4294967291u, {}},
        {"length with blanks and digits after", "POST /s HTTP/1.1\r\nContent-Length:  7x\r\n\r\n", 2, "/s", 7, {}},
        {"valid after invalid", "POST /s HTTP/1.1\r\nContent-Length: abc\r\nContent-Length: 7\r\n\r\n", 2, "/s", 7,
         {}},
        {"first valid kept", "POST /s HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\n", 2, "/s", 3, {}},
        {"encoded separators", "GET /a%3Fb?x=1%26y=2 HTTP/1.1\r\n\r\n", 1, "/a", 0, {{"b?x", "1"}, {"y", "2"}}},
        {"empty and bare pieces", "GET /p?a=1&&b&c= HTTP/1.1\r\n\r\n", 1, "/p", 0, {{"a", "1"}, {"c", ""}}},
        {"plus and broken escapes", "GET /x+y%4%zz HTTP/1.1\r\n\r\n", 1, "/x+y%4%zz", 0, {}},
        {"colon without blank before", "Host:h\r\nGET /a HTTP/1.1\r\n\r\n", 1, "/a", 0, {}},
        {"colon without blank after", "GET /a HTTP/1.1\r\nHost:h\r\n\r\n", 1, "/a", 0, {}},
        {"request line with colon blank", "GET /a: b HTTP/1.1\r\n\r\n", 0, "", 0, {}},
        {"later request line", "FOO /x?y=1\r\nGET /b?z=2 HTTP/1.1\r\n\r\n", 1, "/b", 0, {{"z", "2"}}},
        {"no method, no parameters", "FOO /x?y=1\r\n\r\n", 0, "", 0, {}},
        {"no method, body still to come", "FOO /x HTTP/1.1\r\nContent-Length: 3\r\n\r\n", 0, "", 3, {}},
        {"no method, body whole", "FOO /x HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", 0, "", 0, {}},
        {"no request line, body whole", "X: 1\r\nContent-Length: 3\r\n\r\na=1", 0, "", 0, {}},
        {"LF endings", "GET /a?b=2 HTTP/1.1\nHost: h\n\n", 1, "/a", 0, {{"b", "2"}}},
        {"LF endings never take a body", "POST /s HTTP/1.1\nContent-Length: 3\n\nabc", 2, "/s", 3, {}},
        {"empty", "", 0, "", 0, {}},
    };
    // Each case starts from a dirtied request, so the checks prove that route is always reset to 0
    // and that stale parameters are replaced.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.route = 5;
        request.parameters = {{"stale", "1"}};
        EXPECT_EQ(ParseRequest(c.text, request), c.pending);
        EXPECT_EQ(request.text, c.text);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.route, 0);
        EXPECT_EQ(request.parameters, c.parameters);
    }
}

// With no CR LF CR LF in the text, a search result of "none" must never line up with the
// body's start.
TEST(ParseRequest, NoBlankLineNeverMatchesABody) {
    // The head is 37 bytes, so the text is 43. If a failed search for CR LF CR LF wrapped npos + 4
    // to 3, the body would seem to start at 3 with exactly 40 bytes. The test requires 40 still
    // pending instead.
    const std::string head = "POST /s HTTP/1.1\nContent-Length: 40\n\n";
    const std::string text = head + std::string(43 - head.size(), 'x');
    HttpRequest request;
    EXPECT_EQ(ParseRequest(text, request), 40u);
}

TEST(ParseRequest, HeadersInOrderWithNamesAsWritten) {
    HttpRequest request;
    // Header names keep their case and order. The value is split at the first ": ", so "b: c"
    // survives, and an empty value is kept.
    ParseRequest("GET / HTTP/1.1\r\nHost: a\r\nx-Odd: b: c\r\nEmpty: \r\n\r\n", request);
    const HttpFields expected = {{"Host", "a"}, {"x-Odd", "b: c"}, {"Empty", ""}};
    EXPECT_EQ(request.headers, expected);
}

TEST(ParseRequest, EveryTruncationOfABodyRequest) {
    const std::string full = "POST /s?t=1 HTTP/1.1\r\nContent-Length: 12\r\n\r\npassword=abc";
    // Every prefix length is tried. Only the full text may yield the body's parameters, and only
    // then is the return value 0.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        HttpRequest request;
        const std::uint32_t pending = ParseRequest(full.substr(0, n), request);
        const bool bodyRead = !request.parameters.empty() && request.parameters[0].first == "password";
        EXPECT_EQ(bodyRead, n == full.size());
        if (n == full.size()) {
            EXPECT_EQ(pending, 0u);
        }
    }
}

TEST(PercentDecode, Cases) {
    // Only a well-formed %XX is decoded, with hex in either case. '+' stays as is, broken escapes
    // stay literal, and %00 yields a NUL byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"abc", "abc"},     {"x+y", "x+y"},         {"%4", "%4"},
        {"%zz", "%zz"},   {"%41%62", "Ab"},   {"%3f%3F", "??"},       {"%", "%"},
        {"a%00b", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(PercentDecode(c.first), c.second);
    }
}

TEST(ParseParameters, EmptiesTheListAndCounts) {
    HttpFields list = {{"old", "1"}};
    // The list is emptied first. Empty pieces and pieces without '=' are dropped, and each piece
    // is split at its first '=', so "e==f" gives "=f". An empty name is kept. The return value is
    // the count of pairs kept.
    EXPECT_EQ(ParseParameters("a=1&&b&c=&=d&e==f", list), 4u);
    const HttpFields expected = {{"a", "1"}, {"c", ""}, {"", "d"}, {"e", "=f"}};
    EXPECT_EQ(list, expected);
    EXPECT_EQ(ParseParameters("", list), 0u);
    EXPECT_TRUE(list.empty());
}

}  // namespace
