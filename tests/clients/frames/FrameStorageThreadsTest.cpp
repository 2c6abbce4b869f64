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
// snapshot is a whole picture of one of the frames, and each reader ends on the last one.
TEST(FrameStorageThreads, PutRacesSnapshots) {
    zor_stuff::FrameStorage store;
    const Bytes pictures[] = {MakeJpeg(64, 48, TJSAMP_420), MakeJpeg(80, 48, TJSAMP_422)};
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        TZorFrame frame;
        for (int round = 1; round <= kRounds; ++round) {
            frame.camera = 5;
            frame.time = round;
            frame.format = kFormatJpeg;
            frame.width = round % 2 ? 64 : 80;
            frame.height = 48;
            frame.colour = round % 2 ? TJSAMP_420 : TJSAMP_422;
            frame.data = pictures[round % 2 ? 0 : 1];
            store.Put(frame, {IsFrameOfCamera, 5});
        }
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
            if (lastTime != kRounds)
                ++unfinished;
        });
    }
    producer.join();
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(unfinished.load(), 0);
}

}  // namespace
