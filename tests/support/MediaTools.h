#pragma once
// The system's ffmpeg and ffprobe, run by tests to make media and to check it decodes.
// The commands are the tests' own, never built from outside input.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

// Everything the command writes to its standard output (ffmpeg writing to a pipe writes as
// it would to a live peer: nothing is rewritten in place).
inline std::vector<std::uint8_t> CommandOutput(const std::string& command) {
    std::vector<std::uint8_t> bytes;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return bytes;
    std::uint8_t chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    pclose(pipe);
    return bytes;
}

// "<codec>,<frames decoded>" of the first video stream of a file, as ffprobe reads it.
inline std::string ProbeVideo(const std::string& path) {
    const auto out = CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                   "stream=codec_name,nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null");
    std::string text(out.begin(), out.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Test media: a moving test picture of `seconds`, a key frame every 12 frames at 12 a second.
inline std::vector<std::uint8_t> MakeTestVideo(const std::string& format, int seconds = 3) {
    const std::string codec = format == "flv" ? "-c:v libx264 -preset ultrafast -profile:v baseline -sc_threshold 0"
                                              : "-c:v libvpx -speed 8";
    return CommandOutput("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=12 -t " +
                         std::to_string(seconds) + " " + codec + " -pix_fmt yuv420p -g 12 -an -f " + format + " - 2>/dev/null");
}

}  // namespace testsupport
