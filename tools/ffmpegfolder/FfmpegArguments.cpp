/*
 * Rewrites the wrapper's arguments in two passes. The first pass only checks whether any output is
 * an flv feed. The second copies each argument, drops -override_ffserver, puts "-f X" before each
 * feed output and, in the flv case only, swaps VP8 options for libx264 ones.
 */
#include "tools/ffmpegfolder/FfmpegArguments.h"

namespace ffmpegfolder {

namespace {

// X of an output ".../feed_X.ffm" on http, else empty.
std::string FeedFormat(const std::string& argument) {
    if (argument.rfind("http://", 0) != 0) return {};
    const std::size_t slash = argument.rfind('/');
    const std::string name = argument.substr(slash + 1);
    for (const char* word : {"webm", "ogg", "flv"}) {
        if (name == std::string("feed_") + word + ".ffm") return word;
    }
    return {};
}

bool IsPair(const std::vector<std::string>& arguments, std::size_t i, const char* option, const char* value) {
    return arguments[i] == option && i + 1 < arguments.size() && arguments[i + 1] == value;
}

}  // namespace

std::vector<std::string> RewriteFfmpegArguments(const std::vector<std::string>& arguments) {
    bool flv = false;
    // One flv output is enough to rewrite the VP8 options of the whole command, including those of
    // any other outputs.
    for (const auto& argument : arguments) flv = flv || FeedFormat(argument) == "flv";
    std::vector<std::string> result{"-nostdin"};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-override_ffserver") continue;
        if (flv) {
            if (IsPair(arguments, i, "-c:v", "libvpx")) {
                result.insert(result.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "baseline"});
                // The pair's value was consumed with the option, so the loop skips it.
                ++i;
                continue;
            }
            // VP8's own options: its speed and profile mean nothing to libx264.
            if ((argument == "-speed" || argument == "-profile:v") && i + 1 < arguments.size()) {
                ++i;
                continue;
            }
            if (IsPair(arguments, i, "-flags", "-global_header")) {
                ++i;
                continue;
            }
        }
        const std::string format = FeedFormat(argument);
        if (!format.empty()) result.insert(result.end(), {"-f", format});
        result.push_back(argument);
    }
    return result;
}

}  // namespace ffmpegfolder
