#pragma once
// The "ffmpeg" of the program folder is a wrapper over the system's ffmpeg: the command
// lines the system builds name options of an older ffmpeg and a feed protocol that the
// system's one no longer speaks, so the wrapper rewrites them before it runs the real one.
#include <string>
#include <vector>

namespace ffmpegfolder {

constexpr const char* kSystemFfmpeg = "/usr/bin/ffmpeg";

// The arguments after the program name, rewritten: -nostdin first; -override_ffserver
// dropped; before an output http://.../feed_X.ffm (X webm, ogg or flv) "-f X"; for flv,
// which cannot carry VP8, H.264 (libx264, ultrafast, baseline) in place of the VP8 options,
// without -speed and without -flags -global_header (flv needs the global header). Other
// commands, HLS among them, keep their arguments.
std::vector<std::string> RewriteFfmpegArguments(const std::vector<std::string>& arguments);

}  // namespace ffmpegfolder
