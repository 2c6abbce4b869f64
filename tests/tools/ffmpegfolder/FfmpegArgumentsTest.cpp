/*
 * Checks that RewriteFfmpegArguments turns an ffmpeg command line into the expected one. Both
 * sides are compared as whitespace-split word lists. Every case expects a leading -nostdin. For
 * feed_webm.ffm and feed_ogg.ffm URLs, -override_ffserver is dropped and the matching -f is put
 * just before the URL. A feed_flv.ffm URL also swaps the VP8 encoder options for libx264 ones. The
 * hls command and an unrecognised feed name pass through with only -nostdin added.
 */
#include "tools/ffmpegfolder/FfmpegArguments.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Splits on any whitespace by stream extraction, so the trailing spaces that join the literals
// below only separate words and never produce empty ones.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The input half shared by every case's command and its expected result.
const std::string kInput =
    "-f rawvideo -pixel_format yuyv422 -video_size 640x480 -use_wallclock_as_timestamps 1 "
    "-i tcp://127.0.0.1:50002?listen -vf fps=fps=12 ";
// VP8 encoder options; in the flv case -speed 4, -profile:v 1 and -flags -global_header disappear
// and -preset ultrafast -profile:v baseline appear after libx264.
const std::string kVp8 =
    "-c:v libvpx -an -pix_fmt yuv420p -s 640x480 -g 12 -vsync cfr -threads 2 -speed 4 -profile:v 1 "
    "-strict -2 -qmin 10 -qmax 42 -me_range 16 -b:v 240k -map 0 ";

TEST(FfmpegArguments, FeedsGetTheirFormatAndFlvGetsH264) {
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"webm", kInput + "-override_ffserver " + kVp8 + "-flags -global_header http://127.0.0.1:50001/feed_webm.ffm",
         "-nostdin " + kInput + kVp8 + "-flags -global_header -f webm http://127.0.0.1:50001/feed_webm.ffm"},
        {"ogg", kInput + "-override_ffserver " + kVp8 + "-flags -global_header http://127.0.0.1:50001/feed_ogg.ffm",
         "-nostdin " + kInput + kVp8 + "-flags -global_header -f ogg http://127.0.0.1:50001/feed_ogg.ffm"},
        {"flv", kInput + "-override_ffserver " + kVp8 + "-flags -global_header http://127.0.0.1:50001/feed_flv.ffm",
         "-nostdin " + kInput +
             "-c:v libx264 -preset ultrafast -profile:v baseline -an -pix_fmt yuv420p -s 640x480 -g 12 -vsync cfr "
             "-threads 2 -strict -2 -qmin 10 -qmax 42 -me_range 16 -b:v 240k -map 0 "
             "-f flv http://127.0.0.1:50001/feed_flv.ffm"},
        {"hls",
         kInput + "-c:v libx264 -an -f hls -hls_flags delete_segments+omit_endlist -flags -global_header /w/playlist.m3u8",
         "-nostdin " + kInput +
             "-c:v libx264 -an -f hls -hls_flags delete_segments+omit_endlist -flags -global_header /w/playlist.m3u8"},
        {"other feed name", "-i x http://127.0.0.1:1/feed_mp4.ffm", "-nostdin -i x http://127.0.0.1:1/feed_mp4.ffm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing word vectors rather than raw strings makes the check ignore spacing and catch
        // any dropped, added or reordered argument.
        EXPECT_EQ(ffmpegfolder::RewriteFfmpegArguments(Words(c.in)), Words(c.out));
    }
}

}  // namespace
