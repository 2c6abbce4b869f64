#pragma once
// One HTTP request of the web API, parsed from the text a client connection hands over.
// Pure and re-entrant: nothing here touches a socket or keeps state.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using HttpFields = std::vector<std::pair<std::string, std::string>>;

constexpr int kHttpMethodNone = 0;
constexpr int kHttpMethodGet = 1;
constexpr int kHttpMethodPost = 2;
constexpr int kHttpMethodPut = 3;
constexpr int kHttpMethodDelete = 4;

struct HttpRequest {
    std::string text;        // head and, when present, body, as handed in
    int method = kHttpMethodNone;
    int route = 0;           // set by the route matcher: 0 none, else 1..11
    std::string path;        // decoded target before its first "?"
    std::string sessionId;   // captures of the matched route
    std::string cameraText;
    std::string streamName;
    HttpFields headers;      // in the order received, names as written
    HttpFields parameters;   // of the target, or of a body that arrived whole
};

// 0 when the request is complete, else the declared Content-Length of a body that is not
// in the text. Never fails: a text without a request line gives method 0.
std::uint32_t ParseRequest(const std::string& text, HttpRequest& request);

// "%" and two hex digits become that byte; anything else, "+" included, stays as it is.
// Empty when the decoder gives nothing.
std::string PercentDecode(const std::string& text);

// Pairs of the "&"-separated pieces that hold a "=", in order; returns their number.
std::size_t ParseParameters(const std::string& query, HttpFields& parameters);
