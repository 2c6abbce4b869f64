// Times each routine of the image kit and the JPEG decoder beside what a user would otherwise
// pick (libswscale with SWS_BILINEAR, the bare TurboJPEG call), the pairs interleaved in one
// run, and prints for each pair the ratio of the median times, ours / reference.
#include "common/ImageKit.h"
#include "common/ImageKitRows.h"
#include "common/JpegDecompressor.h"
#include "bench/support/BenchSupport.h"
#include "bench/support/CameraJpeg.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Camera-like content: smooth shading with some noise, so neither side meets a trivial case.
Bytes Picture(std::size_t size, int period) {
    // Each byte is a ramp over k / 3, so the three bytes of a group share a base, plus noise of 0
    // to 39. For period 97 and k = 300: 300 / 3 = 100, 100 % 97 = 3, 3 * 200 / 97 = 6, so the byte
    // is 6 plus noise. The largest value is below 239, so it fits in a byte.
    Bytes bytes(size);
    // The fixed seed makes each call with the same size and period return the same bytes, so both
    // sides of a pair get identical input.
    std::mt19937 random(99);
    for (std::size_t k = 0; k < size; ++k)
        bytes[k] = static_cast<std::uint8_t>((k / 3 % period) * 200 / period + random() % 40);
    return bytes;
}

// Ties the two benchmarks registered as "ours/" + name and "ref/" + name to one row of the final
// table. The goal is an upper bound on the ratio ours / reference.
struct Pair {
    std::string name;
    double goal;  // 0: shown without a goal
};
// Filled in registration order and read by main after the run, so the table keeps that order.
std::vector<Pair> pairs;

// Both sides are timed in real time and shown in microseconds. Names must differ from pair to
// pair, because main finds each side's median by its registered name.
void AddPair(const std::string& name, double goal, std::function<void(benchmark::State&)> ours,
             std::function<void(benchmark::State&)> reference) {
    pairs.push_back({name, goal});
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark(("ref/" + name).c_str(), reference)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

// One libswscale conversion, context made once as a user of the library would.
class Scaler {
public:
    // A null context from sws_getContext throws, so Run never sees one. Only the source height is
    // kept, because each call converts the whole picture as one slice from row 0.
    Scaler(int srcW, int srcH, AVPixelFormat from, int dstW, int dstH, AVPixelFormat to)
        : context_(sws_getContext(srcW, srcH, from, dstW, dstH, to, SWS_BILINEAR, nullptr, nullptr, nullptr),
                   sws_freeContext),
          height_(srcH) {
        if (!context_)
            throw std::runtime_error("sws_getContext failed");
    }
    void Run(const std::uint8_t* const source[], const int sourceSteps[], std::uint8_t* const destination[],
             const int destinationSteps[]) {
        sws_scale(context_.get(), source, sourceSteps, 0, height_, destination, destinationSteps);
    }

private:
    // The deleter frees the context with sws_freeContext when the Scaler goes out of scope at the
    // end of the benchmark function.
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> context_;
    int height_;
};

// For example 704 and 576 give "704x576".
std::string SizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void AddResizes() {
    struct Case {
        int srcW, srcH, dstW, dstH;
        double yuyvGoal, grayGoal;
    };
    // A goal such as 0.35 means ours may take at most 35% of libswscale's median time. A goal of
    // 1.0 means ours must be no slower.
    const Case cases[] = {{704, 576, 640, 480, 0.35, 0.35}, {1920, 1080, 640, 480, 0.3, 0.3},
                          {704, 576, 128, 104, 1.0, 1.0},   {1920, 1080, 128, 104, 1.0, 1.0},
                          {1920, 1080, 128, 72, 0.1, 1.0}};
    // Each case adds two pairs, one for YUYV and one for gray, so the five cases give ten pairs.
    for (const Case c : cases) {
        const std::string sizes = SizeName(c.srcW, c.srcH) + "->" + SizeName(c.dstW, c.dstH);
        for (const bool yuyv : {true, false}) {
            // YUYV holds two pixels in four bytes, so two bytes per pixel. Gray holds one.
            const int bpp = yuyv ? 2 : 1;
            const AVPixelFormat format = yuyv ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_GRAY8;
            AddPair(
                std::string(yuyv ? "ResizeYuyv/" : "ResizeGray/") + sizes, yuyv ? c.yuyvGoal : c.grayGoal,
                [c, yuyv, bpp](benchmark::State& state) {
                    // The input is made before the loop, so its making is not timed. It uses the
                    // same size and period as the reference side.
                    const Bytes source = Picture(std::size_t(c.srcW) * c.srcH * bpp, 97);
                    // These buffers are declared outside the loop, so every call is handed the
                    // same objects.
                    Bytes destination, spec, work;
                    for (auto _ : state) {
                        const bool done = yuyv ? ResizeYuyv(source, destination, c.srcW, c.srcH, c.dstW, c.dstH,
                                                            spec, work)
                                               : ResizeGray(source, destination, c.srcW, c.srcH, c.dstW, c.dstH,
                                                            spec, work);
                        // DoNotOptimize keeps the result alive, and ClobberMemory makes the writes
                        // count as visible, so the call cannot be dropped.
                        benchmark::DoNotOptimize(done);
                        benchmark::ClobberMemory();
                    }
                },
                [c, bpp, format](benchmark::State& state) {
                    const Bytes source = Picture(std::size_t(c.srcW) * c.srcH * bpp, 97);
                    // The reference gets its output sized up front, for example 640 * 480 * 2 =
                    // 614400 bytes for YUYV.
                    Bytes destination(std::size_t(c.dstW) * c.dstH * bpp);
                    // The context is made before the loop, so its setup stays out of the timing.
                    Scaler scaler(c.srcW, c.srcH, format, c.dstW, c.dstH, format);
                    // The unlisted entries are zero-initialized, leaving null pointers and zero
                    // steps for the unused planes.
                    const std::uint8_t* in[4] = {source.data()};
                    // The rows are packed with no padding, so the step is the width times the
                    // bytes per pixel.
                    const int inSteps[4] = {c.srcW * bpp};
                    std::uint8_t* out[4] = {destination.data()};
                    const int outSteps[4] = {c.dstW * bpp};
                    for (auto _ : state) {
                        scaler.Run(in, inSteps, out, outSteps);
                        benchmark::ClobberMemory();
                    }
                });
        }
    }
}

// A packed-to-packed conversion of the kit beside the same conversion in libswscale.
void AddPackedConversion(const std::string& name, double goal, int inBytes, AVPixelFormat from, int outBytes,
                         AVPixelFormat to, void (*ours)(const std::uint8_t*, std::uint8_t*, int, int)) {
    // Each conversion is timed at two sizes, so each call adds two pairs.
    for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{1920, 1080}}) {
        const int w = size.first, h = size.second;
        AddPair(
            name + "/" + SizeName(w, h), goal,
            [=](benchmark::State& state) {
                const Bytes source = Picture(std::size_t(w) * h * inBytes, 89);
                Bytes destination(std::size_t(w) * h * outBytes);
                for (auto _ : state) {
                    ours(source.data(), destination.data(), w, h);
                    benchmark::ClobberMemory();
                }
            },
            [=](benchmark::State& state) {
                const Bytes source = Picture(std::size_t(w) * h * inBytes, 89);
                Bytes destination(std::size_t(w) * h * outBytes);
                Scaler scaler(w, h, from, w, h, to);
                const std::uint8_t* in[4] = {source.data()};
                const int inSteps[4] = {w * inBytes};
                std::uint8_t* out[4] = {destination.data()};
                const int outSteps[4] = {w * outBytes};
                for (auto _ : state) {
                    scaler.Run(in, inSteps, out, outSteps);
                    benchmark::ClobberMemory();
                }
            });
    }
}

// The three planes of a packer's input, in the kit's order Y, V, U.
struct Planes {
    Bytes y, v, u;
    // The chroma planes are half as wide as Y. At 640x480 4:2:0, Y is 307200 bytes, V and U are
    // 320 * 240 = 76800 bytes each, and Size gives 460800.
    Planes(int w, int h, int chromaRows)
        : y(Picture(std::size_t(w) * h, 83)),
          v(Picture(std::size_t(w / 2) * chromaRows, 73)),
          u(Picture(std::size_t(w / 2) * chromaRows, 79)) {}
    std::size_t Size() const { return y.size() + v.size() + u.size(); }
};

void AddPackers() {
    // Two formats at two sizes, each with a libswscale pair and a copy pair, give eight pairs.
    for (const bool is420 : {true, false}) {
        for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{1920, 1080}}) {
            const int w = size.first, h = size.second;
            // 4:2:0 keeps one chroma row for each two picture rows, and 4:2:2 keeps one for each
            // row.
            const int chromaRows = is420 ? h / 2 : h;
            const auto ours = [=](benchmark::State& state) {
                const Planes in(w, h, chromaRows);
                Bytes destination(std::size_t(w) * h * 2);
                // The kit takes its planes in the order Y, V, U. The reference below passes Y, U,
                // V, the plane order of libswscale's planar formats.
                const std::uint8_t* planes[3] = {in.y.data(), in.v.data(), in.u.data()};
                const int steps[3] = {w, w / 2, w / 2};
                const auto pack = is420 ? Yuv420PlanarToYuy2 : Yuv422PlanarToYuy2;
                for (auto _ : state) {
                    // The packer's return value is kept from being optimized away.
                    benchmark::DoNotOptimize(pack(planes, steps, destination.data(), 2 * w, {w, h}));
                    benchmark::ClobberMemory();
                }
            };
            const std::string name =
                std::string(is420 ? "Yuv420PlanarToYuy2/" : "Yuv422PlanarToYuy2/") + SizeName(w, h);
            AddPair(name, 1.0, ours, [=](benchmark::State& state) {
                const Planes in(w, h, chromaRows);
                Bytes destination(std::size_t(w) * h * 2);
                Scaler scaler(w, h, is420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P, w, h, AV_PIX_FMT_YUYV422);
                // The fourth entry is zero-initialized to null.
                const std::uint8_t* planes[4] = {in.y.data(), in.u.data(), in.v.data()};
                const int inSteps[4] = {w, w / 2, w / 2};
                std::uint8_t* out[4] = {destination.data()};
                const int outSteps[4] = {2 * w};
                for (auto _ : state) {
                    scaler.Run(planes, inSteps, out, outSteps);
                    benchmark::ClobberMemory();
                }
            });
            // The memory bandwidth a packer is bound by at large sizes: the output's bytes
            // copied from a buffer of the input's size (read again from its start when the
            // output is the larger, as the 4:2:0 packer reads each chroma row twice).
            AddPair(name + "/copy", w == 1920 ? 1.3 : 0.0, ours, [=](benchmark::State& state) {
                const Bytes source = Picture(Planes(w, h, chromaRows).Size(), 83);
                Bytes destination(std::size_t(w) * h * 2);
                for (auto _ : state) {
                    // At 640x480 4:2:0 the source is 460800 bytes and the output 614400, so one
                    // memcpy of 460800 is followed by one of 153600. For 4:2:2 both are 614400
                    // bytes, so a single copy is made.
                    for (std::size_t done = 0; done < destination.size();) {
                        const std::size_t n = std::min(source.size(), destination.size() - done);
                        std::memcpy(destination.data() + done, source.data(), n);
                        done += n;
                    }
                    benchmark::ClobberMemory();
                }
            });
        }
    }
}

// A BGR picture encoded at quality 85 with the given chroma subsampling.
Bytes MakeJpeg(int w, int h, int subsampling) {
    return bench::EncodeBgrJpeg(Picture(std::size_t(w) * h * 3, 251), w, h, subsampling, 85);
}

void AddJpegDecodes() {
    for (const int subsampling : {TJSAMP_420, TJSAMP_422}) {
        for (const auto& size : {std::pair<int, int>{640, 480}, std::pair<int, int>{1920, 1080}}) {
            const int w = size.first, h = size.second;
            // The JPEG is encoded once, at registration, and shared by both lambdas through the
            // copied pointer, so encoding is never timed.
            const auto jpeg = std::make_shared<Bytes>(MakeJpeg(w, h, subsampling));
            AddPair(
                std::string("DecompressToYuyv/") + (subsampling == TJSAMP_420 ? "420/" : "422/") + SizeName(w, h),
                1.15,
                [=](benchmark::State& state) {
                    JpegDecompressor decompressor;
                    int width = 0, height = 0, sampling = 0;
                    // The header is read once, before the loop, so only the decompression is
                    // timed.
                    decompressor.ReadHeader(jpeg->data(), int(jpeg->size()), &width, &height, &sampling);
                    // The height is rounded up to even. For 480 and 1080 h % 2 is 0, so the buffer
                    // is exactly w * h * 2 bytes.
                    Bytes output(std::size_t(w) * (h + h % 2) * 2);
                    for (auto _ : state) {
                        // A failing call marks the benchmark with an error. The loop still goes on
                        // to the next iteration.
                        if (decompressor.DecompressToYuyv(jpeg->data(), int(jpeg->size()), output.data(),
                                                          unsigned(output.size())) != kJpegOk)
                            state.SkipWithError("DecompressToYuyv failed");
                        benchmark::ClobberMemory();
                    }
                },
                [=](benchmark::State& state) {
                    tjhandle handle = tjInitDecompress();
                    // The buffer size uses a row padding of 4, matching the padding passed to the
                    // decode below.
                    Bytes planar(tjBufSizeYUV2(w, 4, h, subsampling));
                    for (auto _ : state) {
                        // A width and height of 0 take the JPEG's own size. The reference stops at
                        // planar YUV and does no packing to YUYV.
                        if (tjDecompressToYUV2(handle, jpeg->data(), jpeg->size(), planar.data(), 0, 4, 0, 0) != 0)
                            state.SkipWithError("tjDecompressToYUV2 failed");
                        benchmark::ClobberMemory();
                    }
                    tjDestroy(handle);
                });
        }
    }
}

// --kernels=portable|ssse3|avx2 times the kit with that set of inner loops instead of the best.
bool ChooseKernels(int argc, char** argv) {
    const char* name = bench::FlagValue(argc, argv, "--kernels=");
    // Without the flag the kit keeps its default set of inner loops.
    if (name == nullptr)
        return true;
    const std::map<std::string, imagekit::KernelLevel> levels = {{"portable", imagekit::KernelLevel::Portable},
                                                                 {"ssse3", imagekit::KernelLevel::Ssse3},
                                                                 {"avx2", imagekit::KernelLevel::Avx2}};
    const auto level = levels.find(name);
    // An unknown name and a set that UseKernels refuses are both reported the same way, and main
    // then exits with status 2.
    if (level == levels.end() || !imagekit::UseKernels(level->second)) {
        std::fprintf(stderr, "unknown kernel set or not run by this CPU: %s\n", name);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Noisy machines: many short repetitions, interleaved, compared by their medians.
    if (!ChooseKernels(argc, argv))
        return 2;
    // The --kernels= argument (10 characters long) is dropped, so only the other arguments reach
    // the benchmark library.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
        if (std::strncmp(argv[i], "--kernels=", 10) != 0)
            args.push_back(argv[i]);
    // These are named locals that live until main returns, because their addresses are handed on
    // to WithDefaultFlags.
    std::string repetitions = "--benchmark_repetitions=12", interleave = "--benchmark_enable_random_interleaving=true",
                minTime = "--benchmark_min_time=0.05", aggregates = "--benchmark_report_aggregates_only=true";
    args = bench::WithDefaultFlags(args, argc, argv, {&repetitions, &interleave, &minTime, &aggregates});
    // A separate count is used, because Initialize rewrites the count and the array it is given.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    // The benchmarks are registered after Initialize. This order fixes the order of the rows in
    // the table.
    AddResizes();
    // The numbers are the bytes per pixel of the input and output, 2 for YUYV and 3 for BGR24,
    // here with a goal of 0.6.
    AddPackedConversion("YuyvToBgr", 0.6, 2, AV_PIX_FMT_YUYV422, 3, AV_PIX_FMT_BGR24, YuyvToBgr);
    AddPackedConversion("GrayToBgr", 1.0, 1, AV_PIX_FMT_GRAY8, 3, AV_PIX_FMT_BGR24, GrayToBgr);
    AddPackedConversion("ColorToGray", 1.0, 3, AV_PIX_FMT_BGR24, 1, AV_PIX_FMT_GRAY8, ColorToGray);
    AddPackers();
    AddJpegDecodes();

    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-42s %12s %12s %7s %6s\n", "pair (median real time, us)", "ours", "reference", "ratio", "goal");
    for (const auto& pair : pairs) {
        const auto ours = reporter.realTimes.find("ours/" + pair.name);
        const auto reference = reporter.realTimes.find("ref/" + pair.name);
        // A pair is left out of the table when either side was not reported, as when a filter
        // leaves it out.
        if (ours == reporter.realTimes.end() || reference == reporter.realTimes.end())
            continue;
        // For example, ours 35 us against a reference of 100 us gives 0.35.
        const double ratio = ours->second / reference->second;
        if (pair.goal <= 0) {
            std::printf("%-42s %12.1f %12.1f %7.3f %6s\n", pair.name.c_str(), ours->second, reference->second, ratio,
                        "-");
            continue;
        }
        // A ratio equal to the goal counts as met.
        std::printf("%-42s %12.1f %12.1f %7.3f %6.2f %s\n", pair.name.c_str(), ours->second, reference->second, ratio,
                    pair.goal, ratio <= pair.goal ? "met" : "MISSED");
    }
    benchmark::Shutdown();
    // The exit status is 0 whether goals were met or missed. The outcome shows only in the printed
    // table.
    return 0;
}
