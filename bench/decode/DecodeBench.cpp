// Frames per second of a 640x480 H.264 camera through MPEG4FrameStorage (stand-in decoder,
// YUYV to BGR24, the processor's ring and pacing), against the limit: the same stream
// decoded by libavcodec alone, packed to YUYV and converted to BGR24 by libswscale, the
// steps the pipeline takes. Beside them, for scale, the shortest path libswscale has: the
// decoder's picture straight to BGR24. The clock is driven so that every frame is due the
// moment it is decoded: pacing never caps the rate. Both sides take their first frames before
// the timing starts, so that what is timed is a running camera, not its first key frame and
// the first touch of its buffers (on this machine a page's first touch costs some 10 us, and
// the pipeline's ring, scratch frame and caller's frame are eight pictures of them).
#include "serverlink/decode/MPEG4FrameStorage.h"
#include "tests/serverlink/decode/CodedVideo.h"
#include "tests/support/ManualClock.h"
#include "bench/support/BenchSupport.h"
#include "tests/support/TestPaths.h"

#include <benchmark/benchmark.h>
#include <sys/prctl.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr char kFixture[] = "h264_640x480.h264";
constexpr int kWidth = 640, kHeight = 480;
constexpr double kMs = 1.0 / 86400000.0;
constexpr double kStart = 46000.25;
constexpr std::size_t kFramesPerPacket = 6;
// Frames taken before the timing: three packets, as many as are kept queued ahead.
constexpr std::size_t kWarmFrames = 3 * kFramesPerPacket;

const std::vector<testvideo::Bytes>& Frames() {
    static const auto frames = testvideo::FixtureFrames(kFixture);
    return frames;
}

// Packet `index` of an endless stream that repeats the fixture (it begins with a key frame).
testvideo::Bytes Packet(std::size_t index) {
    const auto& frames = Frames();
    const std::size_t first = index * kFramesPerPacket % frames.size();
    return testvideo::MakeRd8(testvideo::Join(frames, first, kFramesPerPacket),
                              testvideo::Times(kStart + index * kFramesPerPacket * 40 * kMs, kFramesPerPacket, 40));
}

void Pipeline(benchmark::State& state) {
    testsupport::ManualClock clock{kStart};
    processing::MPEG4FrameStorage storage(
        processing::MerovaxBinding::Load(testsupport::ProgramFolder() + "/"), clock);
    if (!storage.Binding().Usable()) {
        state.SkipWithError("the stand-in decoder library is missing");
        return;
    }
    const unsigned key = 0x00100001;
    std::size_t delivered = 0, packets = 0;
    TZorFrame frame;
    const auto next = [&] {
        // Keep a few packets queued ahead of delivery, as a camera's server does.
        while (packets * kFramesPerPacket < delivered + 3 * kFramesPerPacket) {
            const auto packet = Packet(packets);
            storage.PutLiveData(key, packet.data(), static_cast<int>(packet.size()), packets == 0);
            ++packets;
        }
        // Frame k is due 20 ms before its time on the timeline that frame 0 anchored.
        if (delivered > 0) clock.SetUtc(kStart + (40.0 * delivered - 20) * kMs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!storage.GetLiveFrame(key, frame)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // A poller, not a spinner, as the system's stream threads are.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        benchmark::DoNotOptimize(frame.data.data());
        ++delivered;
        return true;
    };
    for (std::size_t k = 0; k < kWarmFrames; ++k) {
        if (!next()) {
            state.SkipWithError("a frame did not come");
            return;
        }
    }
    const std::size_t warm = delivered;
    for (auto _ : state) {
        if (!next()) {
            state.SkipWithError("a frame did not come");
            return;
        }
    }
    if (frame.width != kWidth || frame.height != kHeight) state.SkipWithError("wrong frame size");
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered - warm));
}

// `viaYuyv`: the pipeline's steps; otherwise the picture goes to BGR24 in one step.
void Reference(benchmark::State& state, bool viaYuyv) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    // The pipeline's two steps after the decoder: the decoder library's YUYV (each chroma
    // row of 4:2:0 serving two picture rows) and YUYV to BGR24.
    SwsContext* packer = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight,
                                        AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr, nullptr);
    SwsContext* converter =
        sws_getContext(kWidth, kHeight, viaYuyv ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P, kWidth, kHeight,
                       AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<testvideo::Bytes> frames = Frames();
    for (auto& f : frames) f.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::vector<std::uint8_t> yuyv(kWidth * kHeight * 2), bgr(kWidth * kHeight * 3);
    std::uint8_t* packed[4] = {yuyv.data(), nullptr, nullptr, nullptr};
    int packedSteps[4] = {kWidth * 2, 0, 0, 0};
    std::uint8_t* planes[4] = {bgr.data(), nullptr, nullptr, nullptr};
    int steps[4] = {kWidth * 3, 0, 0, 0};
    std::size_t next = 0, delivered = 0;
    const auto one = [&] {
        for (;;) {
            const auto& f = frames[next++ % frames.size()];
            packet->data = const_cast<std::uint8_t*>(f.data());
            packet->size = static_cast<int>(f.size() - AV_INPUT_BUFFER_PADDING_SIZE);
            avcodec_send_packet(context, packet);
            if (avcodec_receive_frame(context, decoded) == 0) break;
        }
        if (viaYuyv) {
            sws_scale(packer, decoded->data, decoded->linesize, 0, kHeight, packed, packedSteps);
            sws_scale(converter, packed, packedSteps, 0, kHeight, planes, steps);
        } else {
            sws_scale(converter, decoded->data, decoded->linesize, 0, kHeight, planes, steps);
        }
        av_frame_unref(decoded);
        benchmark::DoNotOptimize(bgr.data());
    };
    for (std::size_t k = 0; k < kWarmFrames; ++k) one();
    for (auto _ : state) {
        one();
        ++delivered;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
    sws_freeContext(converter);
    sws_freeContext(packer);
    av_frame_free(&decoded);
    packet->data = nullptr;
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

}  // namespace

int main(int argc, char** argv) {
    // They are compared by their medians over interleaved repetitions: machines are noisy.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    argc = static_cast<int>(args.size());
    argv = args.data();
    // Short polling sleeps that end on time: the poller's wake-up delay would otherwise
    // count against the pipeline.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    benchmark::Initialize(&argc, argv);
    const char* const names[] = {"pipeline/h264_640x480", "libavcodec+swscale/h264_640x480",
                                 "libavcodec+swscale_direct/h264_640x480"};
    for (auto* b : {benchmark::RegisterBenchmark(names[0], Pipeline),
                    benchmark::RegisterBenchmark(names[1], Reference, true),
                    benchmark::RegisterBenchmark(names[2], Reference, false)}) {
        b->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(15)->ReportAggregatesOnly();
    }
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto rate = [&reporter](const char* name) {
        return reporter.counters[std::string(name) + ".items_per_second"];
    };
    const double ours = rate(names[0]), limit = rate(names[1]), direct = rate(names[2]);
    if (ours > 0 && limit > 0) {
        const double ratio = ours / limit;
        std::printf("\nframes per second, medians: pipeline %.1f, libavcodec+swscale %.1f, ratio %.3f "
                    "(goal at least 0.9: %s)\n",
                    ours, limit, ratio, ratio >= 0.9 ? "met" : "MISSED");
    }
    if (ours > 0 && direct > 0)
        std::printf("beside libavcodec+swscale straight to BGR24: %.1f, ratio %.3f\n", direct, ours / direct);
    benchmark::Shutdown();
    return 0;
}
