/*
 * Tests ParseSequencePacket on Rd8 and Sd8 packets built by the testvideo helpers, along with
 * SequenceReusableStorage. A parse fills a Sequence with frame times, start-code kind, rate and
 * duration. With copying the coded bytes go into data; without it, dataPointer and dataLength
 * point into the packet. Malformed packets are refused and leave no times. The storage hands out
 * up to its limit of sequences and reuses returned ones, choosing the smallest capacity that fits,
 * or else the last one returned.
 */
#include "serverlink/decode/SequencePacket.h"
#include "serverlink/decode/SequenceReusableStorage.h"
#include "tests/serverlink/decode/CodedVideo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using testvideo::Bytes;
using testvideo::MakeRd8;
using testvideo::MakeSd8;
using testvideo::Put;

constexpr double kStart = 46000.25;
// Its four-byte start code gives startCodeKind 2; kThreeByte's three-byte code gives kind 1.
const Bytes kFourByte = {0, 0, 0, 1, 0x09, 0x10, 0x20};
const Bytes kThreeByte = {0, 0, 1, 0xB6, 0x10, 0x20};

// copy true fills s.data; false leaves it empty and sets dataPointer and dataLength into the
// packet.
bool Parse(const Bytes& packet, processing::Sequence& s, bool copy) {
    return ParseSequencePacket(packet.data(), static_cast<unsigned>(packet.size()), s, copy);
}

struct RateCase {
    int count;
    double stepMs;
    int fps;
    double durationMs;
};

TEST(SequencePacket, Rd8RateAndDuration) {
    // Rate is 1000 / step: 20 ms gives 50, and 30 ms gives 33.3, cut to 33. Duration is count x
    // step: 3 x 20 = 60 ms. One frame or a zero step gives 0 for both.
    const RateCase cases[] = {{3, 20, 50, 60}, {1, 0, 0, 0}, {2, 40, 25, 80}, {3, 0, 0, 0}, {4, 30, 33, 120}};
    for (const auto& c : cases) {
        // Encodes count and step in one number, e.g. 3 frames at 20 ms gives 3020.
        SCOPED_TRACE(c.count * 1000 + c.stepMs);
        const auto packet = MakeRd8(kFourByte, testvideo::Times(kStart, c.count, c.stepMs));
        processing::Sequence s;
        ASSERT_TRUE(Parse(packet, s, true));
        EXPECT_EQ(s.framesPerSecond, c.fps);
        // Duration is in OLE days; times 86400000 turns it into milliseconds.
        EXPECT_NEAR(s.duration * 86400000.0, c.durationMs, 1e-3);
        EXPECT_EQ(s.FrameCount(), c.count);
        EXPECT_EQ(s.hasTimeTable, 1);
        EXPECT_EQ(s.data, kFourByte);
        EXPECT_EQ(s.startCodeKind, 2);
    }
}

TEST(SequencePacket, StartCodeKindAndCopyModes) {
    processing::Sequence s;
    const auto three = MakeRd8(kThreeByte, {kStart});
    ASSERT_TRUE(Parse(three, s, true));
    EXPECT_EQ(s.startCodeKind, 1);
    EXPECT_EQ(s.dataPointer, nullptr);
    ASSERT_TRUE(Parse(three, s, false));
    EXPECT_TRUE(s.data.empty());
    // With one frame time, the data starts 36 bytes into the Rd8 packet.
    EXPECT_EQ(s.dataPointer, three.data() + 36);
    EXPECT_EQ(s.dataLength, kThreeByte.size());
    EXPECT_EQ(s.ByteCount(), kThreeByte.size());
    // Data that does not begin with a start code is refused.
    EXPECT_FALSE(Parse(MakeRd8({1, 2, 3, 4, 5}, {kStart}), s, true));
}

TEST(SequencePacket, RefusesWhatDoesNotFit) {
    const Bytes good = MakeRd8(kFourByte, {kStart, kStart + 1e-6});
    struct Case {
        const char* name;
        Bytes packet;
    };
    std::vector<Case> cases;
    cases.push_back({"23 bytes", Bytes(good.begin(), good.begin() + 23)});
    Bytes zeroCount = good;
    // Offset 20 holds the frame count and offset 8 the data length, as these cases write them.
    Put<std::int32_t>(zeroCount, 20, 0);
    cases.push_back({"no frame time", zeroCount});
    Bytes negative = good;
    Put<std::int32_t>(negative, 20, -1);
    cases.push_back({"negative count", negative});
    Bytes huge = good;
    // A count this large would need a time table far past the packet's end.
    Put<std::int32_t>(huge, 20, 0x7FFFFFFF);
    cases.push_back({"huge count", huge});
    Bytes shortData = good;
    Put<std::uint32_t>(shortData, 8, 3);
    cases.push_back({"data under 4 bytes", shortData});
    Bytes longData = good;
    Put<std::uint32_t>(longData, 8, 0xFFFFFFF0u);
    cases.push_back({"data past the end", longData});
    cases.push_back({"truncated data", Bytes(good.begin(), good.end() - 1)});
    Bytes magic = good;
    magic[2] = '9';
    cases.push_back({"other magic", magic});
    const std::vector<Bytes> frames = {kFourByte, kFourByte};
    Bytes sd8 = MakeSd8(frames, {kStart, kStart + 1e-6});
    Bytes overlong = sd8;
    // These offsets reach the length fields of the second and first records in the layout MakeSd8
    // writes.
    Put<std::uint32_t>(overlong, 24 + kFourByte.size() + 16, static_cast<std::uint32_t>(kFourByte.size() + 1));
    cases.push_back({"second Sd8 record longer than the rest", overlong});
    cases.push_back({"Sd8 header cut", Bytes(sd8.begin(), sd8.end() - kFourByte.size() - 1)});
    Bytes hugeRecord = sd8;
    Put<std::uint32_t>(hugeRecord, 16, 0xFFFFFFFFu);
    cases.push_back({"Sd8 length near 2^32", hugeRecord});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        processing::Sequence s;
        EXPECT_FALSE(Parse(c.packet, s, true));
        EXPECT_FALSE(Parse(c.packet, s, false));
        // A refused packet leaves no frame times behind, in either copy mode.
        EXPECT_TRUE(s.times.empty());
    }
}

TEST(SequencePacket, Sd8SkipsUnusableRecords) {
    // The first three records are unusable (empty, under 4 bytes, no start code), so only the
    // times of records 3 and 4 are kept.
    const std::vector<Bytes> frames = {Bytes{}, Bytes{0, 0, 1}, Bytes{1, 2, 3, 4, 5}, kFourByte, kThreeByte};
    const auto times = testvideo::Times(kStart, frames.size(), 40);
    const Bytes packet = MakeSd8(frames, times);
    processing::Sequence s;
    ASSERT_TRUE(Parse(packet, s, true));
    EXPECT_EQ(s.times, std::vector<double>(times.begin() + 3, times.end()));
    Bytes joined = kFourByte;
    joined.insert(joined.end(), kThreeByte.begin(), kThreeByte.end());
    EXPECT_EQ(s.data, joined);
    // The kind comes from the first kept record; Sd8 carries no time table, so the rate stays 0.
    EXPECT_EQ(s.startCodeKind, 2);
    EXPECT_EQ(s.hasTimeTable, 0);
    EXPECT_EQ(s.framesPerSecond, 0);
    ASSERT_TRUE(Parse(packet, s, false));
    // Without copying, the sequence points at the first usable record alone.
    EXPECT_EQ(s.dataLength, kFourByte.size());
    EXPECT_EQ(0, std::memcmp(s.dataPointer, kFourByte.data(), kFourByte.size()));
    // Only unusable records: nothing to decode.
    EXPECT_FALSE(Parse(MakeSd8({Bytes{}, Bytes{1, 2, 3, 4}}, {kStart, kStart}), s, true));
}

TEST(ReusableStorage, RecyclesUpToItsLimit) {
    // The limit is 2 sequences in all, free or handed out.
    helpers::SequenceReusableStorage storage(2);
    auto a = storage.Get();
    auto b = storage.Get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(storage.Get(), nullptr);
    // A sized request is refused too once the limit is reached.
    EXPECT_EQ(storage.Get(10), nullptr);
    storage.Put(a);
    storage.Put(b);
    // Returned sequences come back last in, first out.
    EXPECT_EQ(storage.Get(), b);
    // Reuse creates nothing new.
    EXPECT_EQ(storage.Created(), 2);
}

TEST(ReusableStorage, BestFitByCapacity) {
    struct Case {
        std::size_t size;
        std::size_t taken;  // index of the free sequence handed out (capacities 300, 100, 200)
    };
    // Capacities are 300, 100 and 200. 200 and 150 take the 200, 250 takes the 300, and 50 and 100
    // take the 100. 900 fits none and takes the last returned one (the 200) only if no fit exists;
    // here it takes index 0, the 300.
    const Case cases[] = {{200, 2}, {150, 2}, {250, 0}, {900, 0}, {50, 1}, {100, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        helpers::SequenceReusableStorage storage(8);
        std::vector<std::shared_ptr<processing::Sequence>> made;
        for (std::size_t capacity : {300, 100, 200}) {
            made.push_back(storage.Get());
            made.back()->data.reserve(capacity);
        }
        for (auto& s : made) storage.Put(s);
        auto got = storage.Get(c.size);
        EXPECT_EQ(got, made[c.taken]);
        // The handed-out sequence is resized to the requested size.
        EXPECT_EQ(got->data.size(), c.size);
        // The others keep their order: the last of them comes back first.
        made.erase(made.begin() + static_cast<std::ptrdiff_t>(c.taken));
        // The two left over keep their order, the later one first.
        EXPECT_EQ(storage.Get(), made[1]);
        EXPECT_EQ(storage.Get(), made[0]);
        EXPECT_EQ(storage.Created(), 3);
    }
}

}  // namespace
