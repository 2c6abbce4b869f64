#pragma once
// The command lines of a stream's children and the configuration of its ffserver. Paths
// stand in double quotes, so folders with blanks work; split by the Windows rules before
// the start.
#include "clients/streaming/StreamKey.h"

#include <string>

namespace ffmpeg {

// "webm", "ogg", "flv" for the ffserver formats, else empty.
std::string FeedFormatWord(int format);

// The 15 lines of ffserver.conf, each ending in CR LF; empty for a format without ffserver.
std::string MakeFfserverConf(const StreamKey& key, int httpPort, const std::string& workFolder);

// Writes <work folder>/ffserver.conf; false for a format without ffserver or when the file
// could not be written completely (the ffserver would start without its configuration).
bool WriteFfserverConf(const StreamKey& key, int httpPort, const std::string& workFolder);

std::string BuildFfserverCommand(const std::string& ffmpegFolder, const std::string& workFolder);
// Empty unless the format is webm, ogg or flv.
std::string BuildFfmpegFeedCommand(const StreamKey& key, int inputPort, int ffserverPort,
                                   const std::string& ffmpegFolder);
// Empty unless the format is HLS.
std::string BuildFfmpegHlsCommand(const StreamKey& key, int inputPort, const std::string& ffmpegFolder,
                                  const std::string& workFolder);

}  // namespace ffmpeg
