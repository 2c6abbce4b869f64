// Times the thumbnail snapshot of the frame store (a stored JPEG fitted into 128x128, 4:2:0,
// quality 75) beside the same work called directly on buffers made beforehand: TurboJPEG's
// planar decode with the kit's packer, ResizeYuyv, YuyvToBgr and tjCompress2. The two are
// interleaved in one run; the last lines give the ratio of the medians, reference / ours.
#include "clients/frames/FrameStorage.h"
#include "common/ImageKit.h"
#include "common/JpegCompressor.h"
#include "common/JpegDecompressor.h"
#include "bench/support/BenchSupport.h"
#include "bench/support/CameraJpeg.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each size in kSizes gets two benchmarks: Snapshot puts a fresh copy of one camera JPEG into a
// FrameStorage and asks GetJpegSnapshot for it at 128x128, reusing four work buffers and one
// compressor and decompressor across passes. Reference decodes the same JPEG to planar YUV, packs
// it to YUYV, resizes, converts to BGR and compresses, all into buffers sized before the loop.
// main registers both for each size, runs them through the median reporter, then looks the medians
// up by name and prints reference / snapshot against kGoal.
constexpr int kWanted = 128;
constexpr int kQuality = 75;
// A ratio of at least 0.95 lets the snapshot take about 5% longer than the reference: reference
// 100 us against snapshot 105 us gives 0.952, which is met.
constexpr double kGoal = 0.95;

struct Size {
    int width;
    int height;
};
const Size kSizes[] = {{640, 480}, {1920, 1080}};

std::string SizeName(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

Bytes CameraJpeg(Size size) { return bench::CameraJpeg(size.width, size.height); }

void Snapshot(benchmark::State& state, Size size) {
    zor_stuff::FrameStorage store;
    TZorFrame frame;
    frame.camera = 1;
    frame.format = kFormatJpeg;
    frame.colour = TJSAMP_420;
    frame.width = size.width;
    frame.height = size.height;
    frame.data = CameraJpeg(size);
    Bytes work[4];
    Bytes output;
    JpegCompressor compressor;
    JpegDecompressor decompressor;
    double lastTime = 0;
    double time = 0;
    int camera = 0;
    for (auto _ : state) {
        // A new frame each call, as the frame-poll thread brings them: the swap hands the
        // previous one back, bytes and all.
        frame.time = ++time;
        store.Put(frame, {IsFrameOfCamera, 1});
        // These are passed as variables, so each pass starts again from 128x128 whatever the
        // previous call left in them.
        int width = kWanted, height = kWanted;
        if (!store.GetJpegSnapshot({IsFrameOfCamera, 1}, width, height, output, 0, lastTime, camera, work[0], work[1],
                                   work[2], work[3], &compressor, &decompressor, 1, kQuality))
            state.SkipWithError("GetJpegSnapshot failed");
        benchmark::DoNotOptimize(output.data());
    }
    // One snapshot per pass, so items per second is snapshots per second.
    state.SetItemsProcessed(state.iterations());
}

void Reference(benchmark::State& state, Size size) {
    const Bytes jpeg = CameraJpeg(size);
    const int w = size.width, h = size.height;
    // The width is fixed at 128 and the height follows the aspect ratio, rounded down to a
    // multiple of 8: 640x480 gives 128*480/640 = 96, and 1920x1080 gives 138240/1920 = 72.
    const int outW = kWanted, outH = kWanted * h / w / 8 * 8;
    tjhandle decoder = tjInitDecompress();
    JpegCompressor compressor;
    Bytes planar(tjBufSizeYUV2(w, 4, h, TJSAMP_420));
    // Row steps are rounded up to a multiple of 4, the pad given to tjBufSizeYUV2 and
    // tjDecompressToYUV2, so the pointers below land where TurboJPEG writes each plane; at 1920
    // wide that is 1920 for luma and 960 for chroma.
    const int lumaStep = (tjPlaneWidth(0, w, TJSAMP_420) + 3) / 4 * 4;
    const int chromaStep = (tjPlaneWidth(1, w, TJSAMP_420) + 3) / 4 * 4;
    // The two chroma planes follow the luma plane one after the other in the one buffer, each as
    // long as its step times its plane height.
    std::uint8_t* cb = planar.data() + std::size_t(lumaStep) * tjPlaneHeight(0, h, TJSAMP_420);
    std::uint8_t* cr = cb + std::size_t(chromaStep) * tjPlaneHeight(1, h, TJSAMP_420);
    const std::uint8_t* planes[3] = {planar.data(), cr, cb};
    const int steps[3] = {lumaStep, chromaStep, chromaStep};
    // Two bytes a pixel, with the height rounded up to even because the packer is handed h + h % 2
    // rows.
    Bytes yuyv(std::size_t(w) * (h + h % 2) * 2);
    Bytes resized, spec, work;
    Bytes bgr(std::size_t(outW) * outH * 3);
    Bytes out(tjBufSize(outW, outH, TJSAMP_420));
    for (auto _ : state) {
        // Width and height 0 make TurboJPEG decode at the JPEG's own size into the planar buffer,
        // with pad 4.
        if (tjDecompressToYUV2(decoder, jpeg.data(), jpeg.size(), planar.data(), 0, 4, 0, 0) != 0 ||
            Yuv420PlanarToYuy2(planes, steps, yuyv.data(), 2 * w, {w, h + h % 2}) != kImageOk ||
            !ResizeYuyv(yuyv, resized, w, h, outW, outH, spec, work))
            state.SkipWithError("decode or resize failed");
        YuyvToBgr(resized.data(), bgr.data(), outW, outH);
        unsigned char* target = out.data();
        unsigned long length = out.size();
        // With TJFLAG_NOREALLOC the JPEG is written into out, sized by tjBufSize beforehand, and
        // length comes back as the compressed size; pitch 0 takes each row as outW * 3 bytes.
        if (tjCompress2(compressor.handle, bgr.data(), outW, 0, outH, TJPF_BGR, &target, &length, TJSAMP_420, kQuality,
                        TJFLAG_NOREALLOC) != 0)
            state.SkipWithError("tjCompress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    tjDestroy(decoder);
}

}  // namespace

int main(int argc, char** argv) {
    // Noisy machines: many short repetitions, interleaved, compared by their medians.
    bench::InitializeInterleaved(argc, argv, "0.1", 15);
    for (const Size size : kSizes) {
        benchmark::RegisterBenchmark(("snapshot/" + SizeName(size)).c_str(), Snapshot, size)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("reference/" + SizeName(size)).c_str(), Reference, size)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-26s %12s %12s %7s\n", "at 128x128 (median, us)", "snapshot", "reference", "ratio");
    for (const Size size : kSizes) {
        const auto ours = reporter.realTimes.find("snapshot/" + SizeName(size));
        const auto reference = reporter.realTimes.find("reference/" + SizeName(size));
        // A size is left out of the table when either benchmark has no median, for instance when a
        // filter kept it from running.
        if (ours == reporter.realTimes.end() || reference == reporter.realTimes.end())
            continue;
        const double ratio = reference->second / ours->second;
        std::printf("%-26s %12.1f %12.1f %7.3f (goal at least %.2f: %s)\n", SizeName(size).c_str(), ours->second,
                    reference->second, ratio, kGoal, ratio >= kGoal ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    return 0;
}
