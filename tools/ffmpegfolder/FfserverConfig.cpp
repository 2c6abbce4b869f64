/*
 * Reads an ffserver-style configuration line by line. It tracks whether it is inside a <Feed> or
 * <Stream> section and applies only the keys it knows there, ignoring unknown keys and section
 * tags. Stream formats stay text until the end. Each stream's format and feed name are then
 * checked against the three containers and the declared feeds. Also supplies the byte-size reader
 * and each container's MIME type.
 */
#include "tools/ffmpegfolder/FfserverConfig.h"

#include "tools/WholeNumber.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace ffserver {

namespace {

std::string Trim(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

std::optional<long long> ParseInteger(const std::string& text, long long low, long long high) {
    return tools::ReadWholeNumber(text.c_str(), low, high);
}

// "<Tag name>": the tag and the name.
bool ParseSectionStart(const std::string& line, std::string* tag, std::string* name) {
    // Closing tags and anything shorter than "<x>" are not section starts. For example, "<Feed
    // feed1.ffm>" gives tag Feed and name feed1.ffm, and any further words are ignored.
    if (line.size() < 3 || line.front() != '<' || line.back() != '>' || line[1] == '/') return false;
    std::istringstream words(line.substr(1, line.size() - 2));
    words >> *tag >> *name;
    return !tag->empty() && !name->empty();
}

}  // namespace

std::optional<std::uint64_t> ParseByteSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t unit = 1;
    std::string digits = text;
    // A trailing K, M or G in either case sets the multiplier and is removed before the digits are
    // read. For example, "10m" reads 10 and gives 10485760.
    switch (std::toupper(static_cast<unsigned char>(text.back()))) {
        case 'K': unit = 1024; break;
        case 'M': unit = 1024 * 1024; break;
        case 'G': unit = 1024ull * 1024 * 1024; break;
        default: break;
    }
    if (unit != 1) digits.pop_back();
    // This upper bound keeps value times unit at or below 2^62, so the product cannot overflow.
    // With M, the digits may reach 2^42.
    const auto value = ParseInteger(digits, 0, static_cast<long long>((1ull << 62) / unit));
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(*value) * unit;
}

const char* ContentType(Container format) {
    switch (format) {
        case Container::Webm: return "video/webm";
        case Container::Ogg: return "video/ogg";
        case Container::Flv: return "video/x-flv";
    }
    // Reached only by a value outside the three enumerators.
    return "application/octet-stream";
}

std::optional<FfserverConfig> ParseFfserverConfig(const std::string& text, std::string* error) {
    FfserverConfig config;
    std::istringstream lines(text);
    std::string raw;
    FeedConfig* feed = nullptr;
    StreamConfig* stream = nullptr;
    std::vector<std::string> formats;
    // Counts every line read, including blank and comment lines, so errors name the line in the
    // file. The checks after the loop report the last line's number.
    int number = 0;
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    while (std::getline(lines, raw)) {
        ++number;
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        std::string key, value, tag, name;
        std::istringstream words(line);
        words >> key;
        // The value is the rest of the line after the first word, trimmed, so a value containing
        // spaces stays whole.
        std::getline(words, value);
        value = Trim(value);
        if (ParseSectionStart(line, &tag, &name)) {
            if (tag == "Feed") {
                config.feeds.push_back(FeedConfig{});
                config.feeds.back().name = name;
                // Each section pointer is taken right after its own vector grows, so it never
                // refers to an element moved by a reallocation.
                feed = &config.feeds.back();
            } else if (tag == "Stream") {
                config.streams.push_back(StreamConfig{});
                config.streams.back().name = name;
                stream = &config.streams.back();
                // Kept index-aligned with config.streams. An entry left empty means the stream had
                // no Format line, which fails at the end.
                formats.emplace_back();
            }
        } else if (line == "</Feed>") {
            feed = nullptr;
        } else if (line == "</Stream>") {
            stream = nullptr;
        } else if (feed) {
            if (key == "FileMaxSize") {
                const auto size = ParseByteSize(value);
                if (!size) return fail("bad FileMaxSize");
                feed->maxBytes = *size;
            }
        } else if (stream) {
            if (key == "Format") {
                formats.back() = value;
            } else if (key == "Feed") {
                stream->feed = value;
            } else if (key == "Preroll") {
                char* end = nullptr;
                const double seconds = std::strtod(value.c_str(), &end);
                // strtod must consume the whole value, and the negated range test also refuses
                // NaN. For example, "2.5" is taken, but "2s" and "-1" are not.
                if (value.empty() || *end != 0 || !(seconds >= 0 && seconds <= 86400)) return fail("bad Preroll");
                stream->prerollSeconds = seconds;
            } else if (key == "StartSendOnKey") {
                // The key takes no value: its presence alone turns start-on-key on.
                stream->startSendOnKey = true;
            }
        } else if (key == "HTTPPort" || key == "Port") {
            const auto port = ParseInteger(value, 1, 65535);
            if (!port) return fail("bad port");
            config.port = static_cast<std::uint16_t>(*port);
        } else if (key == "HTTPBindAddress" || key == "BindAddress") {
            config.bindAddress = value;
        } else if (key == "MaxClients") {
            const auto count = ParseInteger(value, 1, 100000);
            if (!count) return fail("bad MaxClients");
            config.maxClients = static_cast<int>(*count);
        }
    }
    // A port that was read is at least 1, so 0 here means no port line appeared.
    if (config.port == 0) return fail("no port");
    for (std::size_t i = 0; i < config.streams.size(); ++i) {
        StreamConfig& s = config.streams[i];
        if (formats[i] == "webm") {
            s.format = Container::Webm;
        } else if (formats[i] == "ogg") {
            s.format = Container::Ogg;
        } else if (formats[i] == "flv") {
            s.format = Container::Flv;
        } else {
            return fail("stream " + s.name + ": unknown format '" + formats[i] + "'");
        }
        bool known = false;
        // The stream's feed must equal a declared feed name exactly.
        for (const auto& f : config.feeds) known = known || f.name == s.feed;
        if (!known) return fail("stream " + s.name + ": unknown feed '" + s.feed + "'");
    }
    return config;
}

}  // namespace ffserver
