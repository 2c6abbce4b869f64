/*
 * Tests ParseFfserverConfig and ParseByteSize. One realistic config with CRLF line ends and
 * indented block lines must yield the port, bind address, client limit, one feed and one stream. A
 * table of size strings and a list of broken configs must each be rejected, and a rejected config
 * must also fill the error text.
 */
#include "tools/ffmpegfolder/FfserverConfig.h"

#include <gtest/gtest.h>

namespace {

using ffserver::ParseFfserverConfig;

TEST(FfserverConfig, ReadsPortFeedsAndStreamsAndIgnoresTheRest) {
    const std::string text =
        "HTTPPort 50001\r\nHTTPBindAddress 127.0.0.1\r\nMaxClients 7\r\nMaxBandwidth 10000\r\n"
        "<Feed feed_ogg.ffm>\r\n  File /tmp/x/ogg.ffm\r\n  FileMaxSize 10M\r\n</Feed>\r\n"
        "<Stream stream.ogg>\r\n  Format ogg\r\n  Feed feed_ogg.ffm\r\n  NoAudio\r\n  Preroll 1.5\r\n"
        "  StartSendOnKey\r\n</Stream>\r\n";
    std::string error;
    const auto config = ParseFfserverConfig(text, &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->port, 50001);
    EXPECT_EQ(config->bindAddress, "127.0.0.1");
    EXPECT_EQ(config->maxClients, 7);
    ASSERT_EQ(config->feeds.size(), 1u);
    EXPECT_EQ(config->feeds[0].name, "feed_ogg.ffm");
    // "10M" must come out as 10 × 1024 × 1024, so size suffixes are binary multiples.
    EXPECT_EQ(config->feeds[0].maxBytes, 10u * 1024 * 1024);
    ASSERT_EQ(config->streams.size(), 1u);
    EXPECT_EQ(config->streams[0].name, "stream.ogg");
    EXPECT_EQ(config->streams[0].format, ffserver::Container::Ogg);
    EXPECT_EQ(config->streams[0].feed, "feed_ogg.ffm");
    EXPECT_DOUBLE_EQ(config->streams[0].prerollSeconds, 1.5);
    EXPECT_TRUE(config->streams[0].startSendOnKey);
}

TEST(FfserverConfig, SizesAndFaults) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } sizes[] = {{"512", 512}, {"4K", 4096}, {"10M", 10485760}, {"2G", 2147483648ull}, {"1m", 1048576},
                 {"", std::nullopt}, {"M", std::nullopt}, {"-1M", std::nullopt}, {"1.5M", std::nullopt}, {"99999999999999G", std::nullopt}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ffserver::ParseByteSize(c.text), c.bytes);
    }
    // Rejected configs, in order: no text at all, port 0, port 65536, a non-numeric port, an mp4
    // stream with its feed declared after it, and a stream whose Feed names no declared feed.
    for (const char* bad : {"", "HTTPPort 0\n", "HTTPPort 65536\n", "HTTPPort x\n",
                            "HTTPPort 1\n<Stream s>\nFormat mp4\nFeed f\n</Stream>\n<Feed f>\n</Feed>\n",
                            "HTTPPort 1\n<Stream s>\nFormat webm\nFeed g\n</Stream>\n"}) {
        SCOPED_TRACE(bad);
        std::string error;
        EXPECT_FALSE(ParseFfserverConfig(bad, &error));
        // A failure must always explain itself, so an empty error counts as a fault too.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
