/*
 * Tests the MPEG-4 sequence processors against a fake decoder binding. Each test builds packets
 * with MakeRd8 from FakeData tags and frame times, feeds them, then polls NextFrame until frames
 * appear, checking time order, pixel conversion, restarts, dropped frames and the queue limit.
 * SetUp resets the shared fake before each test. Make builds each processor from a key, the key's
 * configuration, a two-thread pool, a decoder over the fake binding and a manual clock. The timed
 * variant is checked against that clock, which moves only when a test advances it.
 */
#include "common/ImageKit.h"
#include "common/ThreadPool.h"
#include "serverlink/decode/MPEG4TimedSequenceProcessor.h"
#include "tests/serverlink/decode/CodedVideo.h"
#include "tests/serverlink/decode/PipelineSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace pipelinetest;
using testvideo::MakeRd8;
using testvideo::Times;

class SequenceProcessor : public ::testing::Test {
protected:
    // Fake() is shared by all tests, so a flag such as failGetFrameTag or bigTag set by one test
    // would leak into the next without this reset.
    void SetUp() override { Fake().Reset(); }

    template <typename Processor>
    std::shared_ptr<Processor> Make(unsigned key = 5) {
        return std::make_shared<Processor>(key, processing::ConfigurationForKey(key), pool,
                                           std::make_shared<processing::MPEG4Decoder>(binding), clock);
    }

    static bool Feed(processing::MPEG4SequenceProcessor& p, const testvideo::Bytes& packet,
                     bool restart = false) {
        // ProcessData's out-parameters are discarded; only whether the packet was accepted is
        // returned.
        double frameTime = 0;
        std::uint8_t single = 0;
        return p.ProcessData(packet.data(), static_cast<int>(packet.size()), restart, 1, frameTime,
                             single);
    }

    // The next `count` frames, each waited for.
    static std::vector<TZorFrame> Collect(processing::MPEG4SequenceProcessor& p, std::size_t count) {
        std::vector<TZorFrame> frames;
        TZorFrame frame;
        // WaitFor stops the loop once a poll gives up, so callers compare the size with `count`
        // rather than block for ever on a missing frame.
        while (frames.size() < count && WaitFor([&] { return p.NextFrame(1, frame); })) {
            frames.push_back(frame);
        }
        return frames;
    }

    // This clock moves only through AdvanceMs and AdvanceSeconds, so the timed tests decide
    // exactly when a frame becomes due.
    testsupport::ManualClock clock{46000.5, pipelinetest::kZoneHours};
    processing::MerovaxBinding binding{pipelinetest::FakeFunctions()};
    // The thread count matters: ARestartHidesTheOldFramesAtOnce occupies both threads to keep the
    // restart off the decode strand.
    utils::ThreadPool pool{2};
};

TEST_F(SequenceProcessor, ConfigurationByKey) {
    EXPECT_EQ(processing::ConfigurationForKey(0x00FFFFFF), (processing::ProcessorConfiguration{0, 0, 3, 6}));
    EXPECT_EQ(processing::ConfigurationForKey(0x01000000), (processing::ProcessorConfiguration{2, 8, 2, 2}));
    // The name pads the key to four digits: key 42 gives "MP4SProc_0042".
    EXPECT_STREQ(Make<processing::MPEG4SequenceProcessor>(42)->Name(), "MP4SProc_0042");
}

TEST_F(SequenceProcessor, DeliversInTimeOrderAndQueuesADuplicateOnce) {
    auto p = Make<processing::MPEG4SequenceProcessor>();
    const auto first = MakeRd8(FakeData(10, 3), Times(kStart, 3, 40));
    ASSERT_TRUE(Feed(*p, first, true));
    // The same packet again must not queue its frames twice; setBytesCalls of 2 at the end shows
    // the fake saw two packets, not three.
    ASSERT_TRUE(Feed(*p, first));
    // The second packet starts at 120 ms, that is 3 × 40, so the six frames form one run: frame k
    // is due at kStart + 40k ms, and k = 3 is tag 20.
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(20, 3), Times(kStart + 120 * kMs, 3, 40))));
    const auto frames = Collect(*p, 6);
    ASSERT_EQ(frames.size(), 6u);
    const int tags[] = {10, 11, 12, 20, 21, 22};
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(frames[k].time, kStart + 40.0 * k * kMs, 1e-9);
        EXPECT_EQ(frames[k].width, 4);
        EXPECT_EQ(frames[k].height, 2);
        EXPECT_EQ(frames[k].format, 3);
        EXPECT_EQ(frames[k].complete, 1);
        ASSERT_EQ(frames[k].data.size(), 4u * 2 * 3);
        // The fake fills a 4x2 YUYV picture (16 bytes) with the tag value. The expected 24 BGR
        // bytes come from the same conversion, so the test checks that the processor converts and
        // does not re-derive the colours.
        std::vector<std::uint8_t> yuyv(16, static_cast<std::uint8_t>(tags[k])), bgr(24);
        YuyvToBgr(yuyv.data(), bgr.data(), 4, 2);
        EXPECT_EQ(frames[k].data, bgr);
    }
    EXPECT_EQ(Fake().setBytesCalls, 2);
}

TEST_F(SequenceProcessor, ALongSequenceIsDecodedWholeByThePollsAlone) {
    // Twenty frames are more than one decoding task puts into the ring: the rest come only
    // from the tasks that the polls post, one at a time, each while none waits.
    auto p = Make<processing::MPEG4SequenceProcessor>();
    // Twenty frames in one packet, so most of them must come from the decode tasks that the polls
    // post.
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(10, 20), Times(kStart, 20, 40)), true));
    const auto frames = Collect(*p, 20);
    ASSERT_EQ(frames.size(), 20u);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(frames[k].time, kStart + 40.0 * k * kMs, 1e-9);
        std::vector<std::uint8_t> yuyv(16, static_cast<std::uint8_t>(10 + k)), bgr(24);
        YuyvToBgr(yuyv.data(), bgr.data(), 4, 2);
        EXPECT_EQ(frames[k].data, bgr);
    }
}

TEST_F(SequenceProcessor, GreyFramesComeOutAsBgr) {
    // With format 1 the frame is grey: colour 0, and the tag 7 is copied into all 24 bytes of the
    // BGR output.
    Fake().format = 1;
    auto p = Make<processing::MPEG4SequenceProcessor>();
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(7, 1), {kStart}), true));
    const auto frames = Collect(*p, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].colour, 0);
    EXPECT_EQ(frames[0].data, std::vector<std::uint8_t>(24, 7));
}

TEST_F(SequenceProcessor, RestartTakesEarlierTimes) {
    auto p = Make<processing::MPEG4SequenceProcessor>();
    // The first stream starts 1000 ms later than the second. After one frame, the restart must
    // drop tags 11 and 12 even though their times are later than the new ones.
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(10, 3), Times(kStart + 1000 * kMs, 3, 40)), true));
    ASSERT_EQ(Collect(*p, 1).size(), 1u);
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(30, 2), Times(kStart, 2, 40)), true));
    // The restart runs on the decode strand, but no frame of the old stream comes after it.
    TZorFrame out;
    ASSERT_TRUE(WaitFor([&] { return p->NextFrame(1, out); }));
    EXPECT_NEAR(out.time, kStart, 1e-9);
    const auto frames = Collect(*p, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0].time, kStart + 40 * kMs, 1e-9);
}

TEST_F(SequenceProcessor, FailedGetFramePutsNothingInTheRing) {
    // Tag 11 fails in the fake, so Collect(2) gets tags 10 and 12.
    Fake().failGetFrameTag = 11;
    auto p = Make<processing::MPEG4SequenceProcessor>();
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(10, 3), Times(kStart, 3, 40)), true));
    const auto frames = Collect(*p, 2);
    ASSERT_EQ(frames.size(), 2u);
    // The frame after the failed one takes the time the failed one would have had.
    EXPECT_NEAR(frames[1].time, kStart + 40 * kMs, 1e-9);
    std::vector<std::uint8_t> yuyv(16, 12), bgr(24);
    YuyvToBgr(yuyv.data(), bgr.data(), 4, 2);
    EXPECT_EQ(frames[1].data, bgr);
}

TEST_F(SequenceProcessor, FramesOverThePictureLimitAreDropped) {
    struct Case {
        int width, height;
        bool kept;
    };
    // A side of 8192 is kept; 8193 on either side, or 40000x40000, is dropped. When a frame is
    // kept, tag 10 comes out at its big width at kStart. When it is dropped, the first frame out
    // is tag 20, 4 wide, at kStart + 40 ms.
    const Case cases[] = {{8192, 2, true}, {8193, 2, false}, {2, 8193, false}, {40000, 40000, false}};
    Fake().bigTag = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Fake().bigWidth = c.width;
        Fake().bigHeight = c.height;
        auto p = Make<processing::MPEG4SequenceProcessor>();
        ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(10, 1), {kStart}), true));
        ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(20, 1), {kStart + 40 * kMs})));
        // A dropped frame leaves the decoder free for the next sequence.
        const auto frames = Collect(*p, 1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, c.kept ? c.width : 4);
        EXPECT_NEAR(frames[0].time, c.kept ? kStart : kStart + 40 * kMs, 1e-9);
    }
}

TEST_F(SequenceProcessor, StartCodeKindChoosesTheDecoderType) {
    auto p = Make<processing::MPEG4SequenceProcessor>();
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(10, 1, false), {kStart}), true));
    ASSERT_EQ(Collect(*p, 1).size(), 1u);
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(11, 1, true), {kStart + 40 * kMs})));
    ASSERT_EQ(Collect(*p, 1).size(), 1u);
    // The fake's fields may still be touched by pool threads, so they are read under its mutex.
    std::lock_guard<std::mutex> lock(Fake().mutex);
    // The two start-code kinds must each make a decoder, in feed order, with only one decoder
    // still live at the end.
    EXPECT_EQ(Fake().decoderTypes, (std::vector<int>{400, 100}));
    EXPECT_EQ(Fake().live, 1);
}

// The head of the queue is refused by the decoder for ever: once the storage runs dry the
// oldest sequence goes, so the camera keeps taking packets and its later frames come out.
TEST_F(SequenceProcessor, ASequenceNeverUsedUpDoesNotBlockTheQueue) {
    Fake().refusedTag = 10;
    auto p = Make<processing::MPEG4SequenceProcessor>();
    ASSERT_TRUE(Feed(*p, MakeRd8(FakeData(10, 1), {kStart}), true));
    // Twice the limit, so the storage would run dry many times over if the refused sequence stayed
    // at the head. WaitFor retries each Feed while it is refused.
    for (int k = 1; k <= 2 * processing::kLiveSequenceLimit; ++k) {
        const auto packet = MakeRd8(FakeData(20, 1), {kStart + k * 40 * kMs});
        ASSERT_TRUE(WaitFor([&] { return Feed(*p, packet); })) << "packet " << k;
    }
    EXPECT_EQ(Collect(*p, 1).size(), 1u);
}

class TimedSequenceProcessor : public SequenceProcessor {
protected:
    using Timed = processing::MPEG4TimedSequenceProcessor;

    static bool Put(Timed& p, const testvideo::Bytes& packet, bool restart = false) {
        return p.PutData(packet.data(), static_cast<int>(packet.size()), restart, 1);
    }
    // Anchors the timeline on a first frame at kStart.
    std::shared_ptr<Timed> Anchored(int frames) {
        auto p = Make<Timed>();
        EXPECT_TRUE(Put(*p, MakeRd8(FakeData(10, frames), Times(kStart, frames, 40)), true));
        TZorFrame out;
        EXPECT_TRUE(WaitFor([&] { return p->NextFrame(1, out); }));
        EXPECT_NEAR(out.time, kStart, 1e-9);
        return p;
    }
};

TEST_F(TimedSequenceProcessor, HandsFramesOutWhenTheyAreDue) {
    auto p = Anchored(3);
    // Waits until the other two frames are decoded, so each NextFrame below depends on timing
    // alone.
    ASSERT_TRUE(WaitFor([&] { return p->FramesAhead() == 2; }));
    TZorFrame out;
    EXPECT_FALSE(p->NextFrame(1, out));  // 40 ms ahead
    clock.AdvanceMs(3);
    EXPECT_FALSE(p->NextFrame(1, out));  // 37 ms ahead
    clock.AdvanceMs(2);
    // Between 37 and 35 ms of lead the frame is released, so a frame is handed out a little ahead
    // of its due time.
    ASSERT_TRUE(p->NextFrame(1, out));  // 35 ms ahead
    EXPECT_NEAR(out.time, kStart + 40 * kMs, 1e-9);
    clock.AdvanceMs(200);
    // After 200 ms the third frame is late: NextFrame takes it from the ring but reports false,
    // and FramesAhead falls to 0.
    EXPECT_FALSE(p->NextFrame(1, out));  // late: taken and dropped
    EXPECT_EQ(p->FramesAhead(), 0);
}

// The restart of a cache reset waits for the decode strand; a fetch in between must not take
// a frame of the old stream and anchor the timeline on it, or the new frames come out late.
TEST_F(TimedSequenceProcessor, ARestartHidesTheOldFramesAtOnce) {
    auto p = Anchored(3);
    ASSERT_TRUE(WaitFor([&] { return p->FramesAhead() == 2; }));
    // Both pool threads held, so the restart cannot reach the strand until they are let go
    // (at the end of the scope at the latest).
    struct Hold {
        std::promise<void> promise;
        bool done = false;
        void Release() {
            // set_value may run only once, so `done` guards both the explicit Release and the
            // destructor. The destructor frees the pool threads even if an ASSERT leaves the test
            // early.
            if (!done) promise.set_value();
            done = true;
        }
        ~Hold() { Release(); }
    } hold;
    const std::shared_future<void> released = hold.promise.get_future().share();
    std::atomic<int> held{0};
    for (int k = 0; k < 2; ++k) {
        pool.Post([&held, released] {
            ++held;
            // Each held task waits at most 5 s, so the pool is never blocked without end.
            released.wait_for(std::chrono::seconds(5));
        });
    }
    ASSERT_TRUE(WaitFor([&] { return held.load() == 2; }));
    const double newStart = kStart + 10000 * kMs;
    ASSERT_TRUE(Put(*p, MakeRd8(FakeData(30, 2), Times(newStart, 2, 40)), true));
    TZorFrame out;
    // The restart is queued but cannot run, yet the old tags 11 and 12 must already be hidden.
    EXPECT_FALSE(p->NextFrame(1, out));
    hold.Release();
    ASSERT_TRUE(WaitFor([&] { return p->NextFrame(1, out); }));
    EXPECT_NEAR(out.time, newStart, 1e-9);
    clock.AdvanceMs(40);
    ASSERT_TRUE(WaitFor([&] { return p->NextFrame(1, out); }));
    EXPECT_NEAR(out.time, newStart + 40 * kMs, 1e-9);
}

TEST_F(TimedSequenceProcessor, AFarFrameMovesTheTimelineUpToIt) {
    struct Case {
        int frames;
        double leadMs;
    };
    // leadMs is how far ahead of the anchor the far frame is placed. With 3 frames: advancing 860
    // ms leaves 40 ms of lead and gives nothing, and 5 ms more leaves 35 ms and releases it. With
    // 1 frame, the same happens at 160 + 5 ms.
    const Case cases[] = {{3, 900}, {1, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        auto p = Anchored(1);
        const double far = kStart + 3000 * kMs;
        ASSERT_TRUE(Put(*p, MakeRd8(FakeData(20, c.frames), Times(far, c.frames, 40))));
        ASSERT_TRUE(WaitFor([&] { return p->FramesAhead() == c.frames; }));
        TZorFrame out;
        EXPECT_FALSE(p->NextFrame(1, out));
        clock.AdvanceMs(c.leadMs - 40);
        EXPECT_FALSE(p->NextFrame(1, out));
        clock.AdvanceMs(5);
        ASSERT_TRUE(p->NextFrame(1, out));
        EXPECT_NEAR(out.time, far, 1e-9);
    }
}

TEST_F(TimedSequenceProcessor, HundredLateFramesLetGoOfTheAnchor) {
    auto p = Anchored(6);
    // Seventeen more packets of six frames, plus five left from Anchored(6), give 107 frames:
    // enough for 100 drops and two more fetches.
    for (int k = 1; k < 18; ++k) {
        ASSERT_TRUE(Put(*p, MakeRd8(FakeData(10, 6), Times(kStart + 240 * k * kMs, 6, 40))));
    }
    // An hour ahead, so every queued frame is late.
    clock.AdvanceSeconds(3600);
    TZorFrame out;
    for (int k = 0; k < 100; ++k) {
        ASSERT_TRUE(WaitFor([&] { return p->FramesAhead() > 0; })) << k;
        EXPECT_FALSE(p->NextFrame(1, out)) << k;
    }
    ASSERT_TRUE(WaitFor([&] { return p->FramesAhead() > 0; }));
    // The 101st late frame is returned instead of dropped and becomes the new anchor.
    ASSERT_TRUE(p->NextFrame(1, out));
    const double anchor = out.time;
    ASSERT_TRUE(WaitFor([&] { return p->FramesAhead() > 0; }));
    EXPECT_FALSE(p->NextFrame(1, out));  // anchored again: the next one is 40 ms ahead
    clock.AdvanceMs(40);
    ASSERT_TRUE(p->NextFrame(1, out));
    EXPECT_NEAR(out.time, anchor + 40 * kMs, 1e-9);
}

}  // namespace
