/*
 * Builds the text of a stream's child command lines and its ffserver configuration. Every ffmpeg
 * command starts from the same raw-input prefix, which listens on a local TCP port for 640x480
 * YUYV frames and limits them to 12 per second. The feed formats then encode VP8 with libvpx and
 * push it to the ffserver's feed URL, while HLS encodes H.264 into a playlist in the work folder.
 * FeedFormatWord supplies the feed and stream names in the conf and the feed URL, so the two stay
 * in step.
 */
#include "clients/streaming/ChildCommands.h"

#include <fstream>

namespace ffmpeg {

namespace {

// The trailing blank lets each caller append the next option directly after it.
const std::string kPictureSize = std::to_string(640) + "x" + std::to_string(480) + " ";

// What every ffmpeg of a stream reads: raw 640x480 YUYV from the frame supplier.
std::string RawInput(const std::string& ffmpegFolder, int inputPort) {
    // "?listen" makes ffmpeg the TCP server on the loopback address, so the frame supplier is the
    // side that connects.
    return "\"" + ffmpegFolder + "/ffmpeg\" " + "-f rawvideo -pixel_format yuyv422 -video_size " + kPictureSize +
           "-use_wallclock_as_timestamps 1 " + "-i tcp://127.0.0.1:" + std::to_string(inputPort) + "?listen " +
           "-vf fps=\"fps=12\"  ";
}

}  // namespace

std::string FeedFormatWord(int format) {
    switch (format) {
        case kFormatWebm: return "webm";
        case kFormatOgg: return "ogg";
        case kFormatFlv: return "flv";
        default: return {};
    }
}

std::string MakeFfserverConf(const StreamKey& key, int httpPort, const std::string& workFolder) {
    const std::string word = FeedFormatWord(key.format);
    // HLS and unknown formats have no feed word, so they get no conf, and the empty text reports
    // that.
    if (word.empty()) return {};
    const std::string feed = "feed_" + word + ".ffm";
    const char* const end = "\r\n";
    std::string text;
    for (const std::string& line : {
             "HTTPPort " + std::to_string(httpPort),
             std::string("HTTPBindAddress 127.0.0.1"),
             std::string("MaxClients 1000"),
             std::string("MaxBandwidth 10000"),
             "<Feed " + feed + ">",
             "  File " + workFolder + "/" + word + ".ffm",
             std::string("  FileMaxSize 10M"),
             std::string("</Feed>"),
             "<Stream stream." + word + ">",
             "  Format " + word,
             "  Feed " + feed,
             std::string("  NoAudio"),
             std::string("  Preroll 15"),
             std::string("  StartSendOnKey"),
             std::string("</Stream>"),
         }) {
        // Example: httpPort 8090 with webm gives lines such as "HTTPPort 8090", "<Feed
        // feed_webm.ffm>" and "<Stream stream.webm>", each followed by CR LF.
        text += line + end;
    }
    return text;
}

bool WriteFfserverConf(const StreamKey& key, int httpPort, const std::string& workFolder) {
    const std::string text = MakeFfserverConf(key, httpPort, workFolder);
    if (text.empty()) return false;
    std::ofstream out(workFolder + "/ffserver.conf", std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Testing fail() after close() also catches a failed open or a failed flush, so a partly
    // written conf returns false.
    return !out.fail();
}

std::string BuildFfserverCommand(const std::string& ffmpegFolder, const std::string& workFolder) {
    return "\"" + ffmpegFolder + "/ffserver\" " + "-f " + "\"" + workFolder + "/ffserver.conf\" ";
}

std::string BuildFfmpegFeedCommand(const StreamKey& key, int inputPort, int ffserverPort,
                                   const std::string& ffmpegFolder) {
    const std::string word = FeedFormatWord(key.format);
    if (word.empty()) return {};
    // The URL ends in "/feed_" + word + ".ffm", the same Feed name MakeFfserverConf declares, so
    // the ffserver accepts the push.
    return RawInput(ffmpegFolder, inputPort) + "-override_ffserver " + "-c:v libvpx -an " +
           "-pix_fmt yuv420p -s " + kPictureSize + "-g 12 " + "-vsync cfr " + "-threads 2 -speed 4 -profile:v 1 " +
           "-strict -2 -qmin 10 -qmax 42 -me_range 16 -b:v 240k -map 0 -flags -global_header " +
           "http://127.0.0.1:" + std::to_string(ffserverPort) + "/feed_" + word + ".ffm";
}

std::string BuildFfmpegHlsCommand(const StreamKey& key, int inputPort, const std::string& ffmpegFolder,
                                  const std::string& workFolder) {
    if (key.format != kFormatHls) return {};
    // With ten two-second segments listed, delete_segments drops older segment files and
    // omit_endlist keeps the playlist open as a live one.
    return RawInput(ffmpegFolder, inputPort) + "-c:v libx264 -threads 2 -pix_fmt yuv420p -s " + kPictureSize +
           "-an -g 12 -vsync cfr -strict -2 -preset ultrafast -profile:v baseline -flags -global_header " +
           "-f hls -hls_init_time 0 -hls_time 2 -hls_list_size 10 " + "-hls_flags delete_segments+omit_endlist " +
           "\"" + workFolder + "/playlist.m3u8\"";
}

}  // namespace ffmpeg
