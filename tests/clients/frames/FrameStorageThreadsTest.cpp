#include "clients/frames/FrameStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/JpegDecompressor.h"
#include "tests/support/JpegPictures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::MakeJpeg;

// The frame-poll thread puts new frames while connections take snapshots of them: every
// snapshot is a whole picture of one of the frames, and each snapshot taker ends on the last one.
TEST(FrameStorageThreads, PutRacesSnapshots) {
    zor_stuff::FrameStorage store;
    const Bytes pictures[] = {MakeJpeg(64, 48, TJSAMP_420), MakeJpeg(80, 48, TJSAMP_422)};
    // The producer runs until the takers have made enough snapshots, so the two overlap
    // however the threads are scheduled; the bound on rounds ends it in any case.
    constexpr int kMaxRounds = 1000000;
    constexpr int kWantedSnapshots = 60;
    std::atomic<int> taken{0};
    std::atomic<int> lastRound{0};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        TZorFrame frame;
        int round = 1;
        for (; round <= kMaxRounds && taken < kWantedSnapshots; ++round) {
            frame.camera = 5;
            frame.time = round;
            frame.format = kFormatJpeg;
            frame.width = round % 2 ? 64 : 80;
            frame.height = 48;
            frame.colour = round % 2 ? TJSAMP_420 : TJSAMP_422;
            frame.data = pictures[round % 2 ? 0 : 1];
            store.Put(frame, {IsFrameOfCamera, 5});
        }
        lastRound = round - 1;
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    std::atomic<int> unfinished{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            Bytes work[4];
            Bytes output;
            JpegCompressor compressor;
            JpegDecompressor decompressor;
            JpegDecompressor checker;
            double lastTime = 0;
            int camera = 0;
            auto take = [&] {
                int width = 32, height = 32;
                if (!store.GetJpegSnapshot({IsFrameOfCamera, 5}, width, height, output, 0, lastTime, camera, work[0],
                                           work[1], work[2], work[3], &compressor, &decompressor, 1, 80))
                    return;
                ++taken;
                // 64x48 frames come out at 32x24, 80x48 ones at 32x16.
                const int expectedHeight = int(lastTime) % 2 ? 24 : 16;
                int w = 0, h = 0, s = 0;
                if (checker.ReadHeader(output.data(), int(output.size()), &w, &h, &s) != kJpegOk || w != width ||
                    h != height || w != 32 || h != expectedHeight || camera != 5)
                    ++bad;
            };
            while (!done)
                take();
            take();
            if (lastTime != lastRound)
                ++unfinished;
        });
    }
    // The stream frame pump reads the same store through its own call.
    readers.emplace_back([&] {
        double lastTime = 0;
        Bytes bytes;
        int width = 0, height = 0, camera = 0, format = 0, colour = 0;
        while (!done) {
            if (store.GetFrameIfNewer(5, lastTime, bytes, width, height, camera, format, colour) &&
                bytes != pictures[int(lastTime) % 2 ? 0 : 1])
                ++bad;
        }
    });
    producer.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(unfinished.load(), 0);
}

// Callers asking the same sizes at once while the frame-poll thread replaces the frame: one
// of them encodes and the others wait for it or take what it kept, and every answer is byte
// for byte the fresh encode of the frame whose time it reports.
TEST(FrameStorageThreads, KeptSnapshotsUnderRacingPutsAreFreshEncodes) {
    struct Ask {
        int side, chroma, quality;
    };
    const Ask asks[] = {{64, 1, 75}, {96, 2, 65}};
    const Bytes pictures[] = {MakeJpeg(160, 120, TJSAMP_420), MakeJpeg(160, 120, TJSAMP_420, 50)};
    auto frameOf = [&](int round) {
        TZorFrame frame;
        frame.camera = 7;
        frame.time = round;
        frame.format = kFormatJpeg;
        frame.width = 160;
        frame.height = 120;
        frame.colour = TJSAMP_420;
        frame.data = pictures[round % 2];
        return frame;
    };
    // expected[picture][ask], from a store that encodes every call.
    Bytes expected[2][2];
    {
        zor_stuff::FrameStorage fresh;
        fresh.KeepSnapshots(false);
        JpegCompressor compressor;
        JpegDecompressor decompressor;
        Bytes work[4];
        for (int p = 0; p < 2; ++p) {
            TZorFrame frame = frameOf(p);
            fresh.Put(frame, {IsFrameOfCamera, 7});
            for (int a = 0; a < 2; ++a) {
                int width = asks[a].side, height = asks[a].side, camera = 0;
                double lastTime = -1;
                ASSERT_TRUE(fresh.GetJpegSnapshot({IsFrameOfCamera, 7}, width, height, expected[p][a], 0, lastTime,
                                                  camera, work[0], work[1], work[2], work[3], &compressor,
                                                  &decompressor, asks[a].chroma, asks[a].quality));
            }
        }
    }
    zor_stuff::FrameStorage store;
    constexpr int kMaxRounds = 1000000;
    constexpr int kWantedSnapshots = 400;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int round = 1; round <= kMaxRounds && taken < kWantedSnapshots; ++round) {
            TZorFrame frame = frameOf(round);
            store.Put(frame, {IsFrameOfCamera, 7});
        }
        done = true;
    });
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            Bytes work[4];
            Bytes output;
            JpegCompressor compressor;
            JpegDecompressor decompressor;
            for (int k = r; !done; ++k) {
                const Ask& ask = asks[k % 2];
                int width = ask.side, height = ask.side, camera = 0;
                // Every call is served, as on the web side, so callers meet on one frame.
                double lastTime = 0;
                if (!store.GetJpegSnapshot({IsFrameOfCamera, 7}, width, height, output, 0, lastTime, camera, work[0],
                                           work[1], work[2], work[3], &compressor, &decompressor, ask.chroma,
                                           ask.quality))
                    continue;
                ++taken;
                if (output != expected[int(lastTime) % 2][k % 2] || camera != 7)
                    ++bad;
            }
        });
    }
    producer.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_GE(taken.load(), 1);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
