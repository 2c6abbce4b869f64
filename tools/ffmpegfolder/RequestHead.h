#pragma once
// The head of a request to the stand-in: the method, the target and how the body ends.
#include <cstdint>
#include <optional>
#include <string>

namespace ffserver {

constexpr std::size_t kMaxRequestHead = 16 * 1024;

struct RequestHead {
    std::string method;
    std::string path;  // the target without its query
    bool chunked = false;
    std::optional<std::uint64_t> contentLength;
};

// The head up to and without its empty line; empty when it does not read as HTTP.
std::optional<RequestHead> ParseRequestHead(const std::string& head);

}  // namespace ffserver
