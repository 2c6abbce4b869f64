#pragma once
// The part of an ffserver configuration the stand-in serves by: its port, its feeds and
// the streams made of them. Other lines are ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ffserver {

enum class Container { Webm, Ogg, Flv };

struct FeedConfig {
    std::string name;                               // as POSTed: "/<name>"
    std::uint64_t maxBytes = 5ull * 1024 * 1024;    // FileMaxSize: units kept
};

struct StreamConfig {
    std::string name;  // as asked for: "GET /<name>"
    Container format = Container::Webm;
    std::string feed;
    double prerollSeconds = 0;
    bool startSendOnKey = false;
};

struct FfserverConfig {
    std::uint16_t port = 0;
    std::string bindAddress = "0.0.0.0";
    int maxClients = 1000;
    std::vector<FeedConfig> feeds;
    std::vector<StreamConfig> streams;
};

// Empty with `error` set when the text has no usable port, a stream of an unknown format
// or feed, or a value that does not read.
std::optional<FfserverConfig> ParseFfserverConfig(const std::string& text, std::string* error);

// "10M" and the like: K, M and G are powers of 1024. Empty when it does not read.
std::optional<std::uint64_t> ParseByteSize(const std::string& text);

const char* ContentType(Container format);

}  // namespace ffserver
