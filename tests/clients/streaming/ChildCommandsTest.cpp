/*
 * Tests the command lines built for the streaming child processes. Each ffserver, feed and HLS
 * command must split back into the expected argv when the program folder holds a blank and
 * non-ASCII bytes. A format a builder does not take gives an empty command. The ffserver
 * configuration file is compared byte for byte, and writing it fails for HLS or a missing folder.
 */
#include "clients/streaming/ChildCommands.h"

#include "platform/CommandLine.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using ffmpeg::StreamKey;
using Args = std::vector<std::string>;

// A program folder with a blank and Cyrillic ("Сервер", in the file system's UTF-8).
const std::string kFolder = "/opt/Video \xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80/ffmpeg";
const std::string kWork = "/tmp/Vantrel_1/ZORCam_3_0_0_0_ogg_17";

// The argv prefix shared by feed and HLS commands: 640x480 yuyv422 raw video read from a TCP
// listener on the given port, filtered to 12 fps.
Args RawInput(int port) {
    return {kFolder + "/ffmpeg", "-f", "rawvideo", "-pixel_format", "yuyv422", "-video_size", "640x480",
            "-use_wallclock_as_timestamps", "1", "-i", "tcp://127.0.0.1:" + std::to_string(port) + "?listen",
            "-vf", "fps=fps=12"};
}

// Takes first by value and appends second, leaving the caller's vectors as they were.
Args Joined(Args first, const Args& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A feed command encodes with libvpx and posts to the ffserver port at /feed_<word>.ffm, the same
// arguments for webm, ogg and flv apart from that word.
Args FeedArgs(int input, int ffserver, const std::string& word) {
    return Joined(RawInput(input),
                  {"-override_ffserver", "-c:v", "libvpx", "-an", "-pix_fmt", "yuv420p", "-s", "640x480", "-g", "12",
                   "-vsync", "cfr", "-threads", "2", "-speed", "4", "-profile:v", "1", "-strict", "-2", "-qmin", "10",
                   "-qmax", "42", "-me_range", "16", "-b:v", "240k", "-map", "0", "-flags", "-global_header",
                   "http://127.0.0.1:" + std::to_string(ffserver) + "/feed_" + word + ".ffm"});
}

TEST(ChildCommands, EveryCommandSplitsIntoItsArgv) {
    const struct {
        const char* name;
        std::string command;
        Args argv;
    } cases[] = {
        {"ffserver", ffmpeg::BuildFfserverCommand(kFolder, kWork),
         {kFolder + "/ffserver", "-f", kWork + "/ffserver.conf"}},
        {"webm", ffmpeg::BuildFfmpegFeedCommand({3, 0, 0, 0, ffmpeg::kFormatWebm}, 50002, 50001, kFolder),
         FeedArgs(50002, 50001, "webm")},
        {"ogg", ffmpeg::BuildFfmpegFeedCommand({3, 0, 0, 0, ffmpeg::kFormatOgg}, 50004, 50003, kFolder),
         FeedArgs(50004, 50003, "ogg")},
        {"flv", ffmpeg::BuildFfmpegFeedCommand({3, 0, 0, 0, ffmpeg::kFormatFlv}, 65499, 50001, kFolder),
         FeedArgs(65499, 50001, "flv")},
        {"hls", ffmpeg::BuildFfmpegHlsCommand({3, 0, 0, 0, ffmpeg::kFormatHls}, 50005, kFolder, kWork),
         Joined(RawInput(50005),
                {"-c:v", "libx264", "-threads", "2", "-pix_fmt", "yuv420p", "-s", "640x480", "-an", "-g", "12",
                 "-vsync", "cfr", "-strict", "-2", "-preset", "ultrafast", "-profile:v", "baseline", "-flags",
                 "-global_header", "-f", "hls", "-hls_init_time", "0", "-hls_time", "2", "-hls_list_size", "10",
                 "-hls_flags", "delete_segments+omit_endlist", kWork + "/playlist.m3u8"})},
        {"hls as feed", ffmpeg::BuildFfmpegFeedCommand({3, 0, 0, 0, ffmpeg::kFormatHls}, 1, 2, kFolder), {}},
        {"none as feed", ffmpeg::BuildFfmpegFeedCommand({3, 0, 0, 0, ffmpeg::kFormatNone}, 1, 2, kFolder), {}},
        {"webm as hls", ffmpeg::BuildFfmpegHlsCommand({3, 0, 0, 0, ffmpeg::kFormatWebm}, 1, kFolder, kWork), {}},
    };
    // For every case the split must equal argv, and an empty argv must come with an empty command
    // string: HLS or none given to the feed builder, and webm given to the HLS builder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::SplitCommandLine(c.command), c.argv);
        EXPECT_EQ(c.argv.empty(), c.command.empty());
    }
    // The blanks between the pieces, byte for byte.
    EXPECT_EQ(ffmpeg::BuildFfserverCommand("/a b", "/w"), "\"/a b/ffserver\" -f \"/w/ffserver.conf\" ");
    const std::string feed = ffmpeg::BuildFfmpegFeedCommand({1, 0, 0, 0, ffmpeg::kFormatWebm}, 7, 8, "/f");
    // The fps filter is quoted, and two blanks come before -override_ffserver.
    EXPECT_NE(feed.find(" -vf fps=\"fps=12\"  -override_ffserver -c:v"), std::string::npos);
    const std::string end = "-map 0 -flags -global_header http://127.0.0.1:8/feed_webm.ffm";
    // The feed command ends with its URL and no blank, while the ffserver command above ends with
    // a blank.
    EXPECT_EQ(feed.substr(feed.size() - end.size()), end);
}

TEST(ChildCommands, TheFfserverConfigurationIsWrittenByteForByte) {
    testsupport::TempFolder folder;
    const StreamKey ogg{3, 0, 0, 0, ffmpeg::kFormatOgg};
    // The file lists the HTTP port, the feed file inside the given folder and an ogg stream, with
    // CRLF line ends.
    ASSERT_TRUE(ffmpeg::WriteFfserverConf(ogg, 50001, folder.Path()));
    EXPECT_EQ(testsupport::ReadBytes(folder.File("ffserver.conf")),
              "HTTPPort 50001\r\nHTTPBindAddress 127.0.0.1\r\nMaxClients 1000\r\nMaxBandwidth 10000\r\n"
              "<Feed feed_ogg.ffm>\r\n  File " + folder.Path() + "/ogg.ffm\r\n  FileMaxSize 10M\r\n</Feed>\r\n"
              "<Stream stream.ogg>\r\n  Format ogg\r\n  Feed feed_ogg.ffm\r\n  NoAudio\r\n  Preroll 15\r\n"
              "  StartSendOnKey\r\n</Stream>\r\n");
    EXPECT_FALSE(ffmpeg::WriteFfserverConf({3, 0, 0, 0, ffmpeg::kFormatHls}, 50001, folder.Path()));
    // A folder that was never created makes the write fail.
    EXPECT_FALSE(ffmpeg::WriteFfserverConf(ogg, 50001, folder.File("missing")));
}

}  // namespace
