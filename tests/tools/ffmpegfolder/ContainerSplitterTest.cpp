/*
 * Checks the WebM, Ogg and FLV splitters on video made by MediaTools. However the stream is fed,
 * it must divide into the same header and units, and cut or random input must end the feed without
 * a crash. SplitInPieces drives a splitter the same way in every test: it feeds a piece, collects
 * the units ready so far, and after the last piece keeps the header if it was completed.
 */
#include "tools/ffmpegfolder/ContainerSplitter.h"

#include "tests/support/MediaTools.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using ffserver::Container;
using Bytes = std::vector<std::uint8_t>;

// Result of one run; ok turns false at the first refused Feed, and no piece is fed after that.
struct Split {
    bool ok = true;
    Bytes header;
    std::vector<ffserver::ContainerUnit> units;
};

// Feeds the stream in pieces whose sizes `pieceSize` picks.
template <typename PieceSize>
Split SplitInPieces(Container format, const Bytes& stream, PieceSize pieceSize) {
    auto splitter = ffserver::MakeSplitter(format);
    Split split;
    std::size_t at = 0;
    while (at < stream.size() && split.ok) {
        // The last piece is clipped to what remains, so a pieceSize returning the stream's size
        // feeds it all in one call.
        const std::size_t size = std::min(pieceSize(), stream.size() - at);
        split.ok = splitter->Feed(stream.data() + at, size);
        at += size;
        // Units are collected after each piece, so they keep the order in which they became
        // complete.
        for (auto& unit : splitter->TakeUnits()) split.units.push_back(std::move(unit));
    }
    if (splitter->HeaderComplete()) split.header = splitter->Header();
    return split;
}

struct Media {
    const char* word;
    Container format;
};
const Media kMedia[] = {{"webm", Container::Webm}, {"ogg", Container::Ogg}, {"flv", Container::Flv}};

TEST(ContainerSplitter, FfmpegOutputSplitsAlikeWholeByteByByteAndInRandomPieces) {
    std::mt19937 random(17);
    for (const auto& media : kMedia) {
        SCOPED_TRACE(media.word);
        const Bytes stream = testsupport::MakeTestVideo(media.word);
        ASSERT_GT(stream.size(), 1000u);
        const Split whole = SplitInPieces(media.format, stream, [&] { return stream.size(); });
        ASSERT_TRUE(whole.ok);
        ASSERT_FALSE(whole.header.empty());
        // 3 s with a key frame each second: each key frame opens a unit.
        int keys = 0;
        // A key flag adds 1 and a non-key flag adds 0.
        for (const auto& unit : whole.units) keys += unit.key;
        EXPECT_EQ(keys, 3);
        EXPECT_TRUE(whole.units.front().key);
        Bytes joined = whole.header;
        for (const auto& unit : whole.units) joined.insert(joined.end(), unit.bytes.begin(), unit.bytes.end());
        // Only as many stream bytes as joined holds are compared. So header and units together
        // must equal the stream's start, in order and with nothing missing between them.
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), stream.begin()));  // only a tail may be skipped

        const Split bytes = SplitInPieces(media.format, stream, [] { return std::size_t{1}; });
        // Pieces run from 1 to 5000 bytes, and every result must match the single-call split unit
        // for unit.
        const Split pieces = SplitInPieces(media.format, stream, [&] { return std::size_t{1} + random() % 5000; });
        for (const Split* other : {&bytes, &pieces}) {
            EXPECT_TRUE(other->ok);
            EXPECT_EQ(other->header, whole.header);
            ASSERT_EQ(other->units.size(), whole.units.size());
            for (std::size_t i = 0; i < whole.units.size(); ++i) {
                EXPECT_EQ(other->units[i].bytes, whole.units[i].bytes);
                EXPECT_EQ(other->units[i].key, whole.units[i].key);
            }
        }
    }
}

TEST(ContainerSplitter, CutOrGarbageInputEndsTheFeedWithoutACrash) {
    std::mt19937 random(5);
    for (const auto& media : kMedia) {
        SCOPED_TRACE(media.word);
        const Bytes stream = testsupport::MakeTestVideo(media.word, 1);
        ASSERT_FALSE(stream.empty());
        // Cut anywhere: what came whole is kept, the rest waits for bytes that never come.
        for (const std::size_t cut : {std::size_t{3}, stream.size() / 3, stream.size() - 1}) {
            const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            // A cut stream is not an error, so Feed still reports success.
            EXPECT_TRUE(SplitInPieces(media.format, part, [&] { return part.size(); }).ok);
        }
        Bytes garbage(4096);
        for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
        // Random bytes are refused as soon as the splitter sees them.
        EXPECT_FALSE(SplitInPieces(media.format, garbage, [&] { return garbage.size(); }).ok);
        // Garbage after a good start ends the feed too, and the splitter takes nothing more.
        const Split whole = SplitInPieces(media.format, stream, [&] { return stream.size(); });
        ASSERT_FALSE(whole.units.empty());
        Bytes spoiled = whole.header;
        spoiled.insert(spoiled.end(), whole.units[0].bytes.begin(), whole.units[0].bytes.end());
        spoiled.insert(spoiled.end(), garbage.begin(), garbage.end());
        auto splitter = ffserver::MakeSplitter(media.format);
        EXPECT_FALSE(splitter->Feed(spoiled.data(), spoiled.size()));
        // Once a feed has failed, even the good stream is refused, so the failure lasts.
        EXPECT_FALSE(splitter->Feed(stream.data(), stream.size()));
    }
}

}  // namespace
