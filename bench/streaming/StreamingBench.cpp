// Cost per frame of the frame pump's conversion to 640x480 YUYV and its write to a peer that
// drains, beside libswscale (SWS_BILINEAR to YUYV422 640x480, JPEG decoded by TurboJPEG
// first) with the same copy in and the same write.
#include "bench/support/BenchSupport.h"
#include "clients/streaming/FramePump.h"
#include "serverlink/decode/ZorFrame.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <turbojpeg.h>

#include <boost/asio.hpp>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using boost::asio::ip::tcp;

// A loopback connection whose far end a thread reads and throws away.
class DrainingPeer {
public:
    // Binds the acceptor to loopback port 0, so the system picks a free port, and it listens from
    // construction on. That is why the blocking connect can finish before accept runs on the same
    // thread. The thread then reads into a 64 KiB sink until the read fails.
    DrainingPeer() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}), writer_(io_), reader_(io_) {
        writer_.connect(acceptor_.local_endpoint());
        acceptor_.accept(reader_);
        thread_ = std::thread([this] {
            std::vector<char> sink(1 << 16);
            boost::system::error_code error;
            while (!error) reader_.read_some(boost::asio::buffer(sink), error);
        });
    }
    // Shutting down the writer makes the reader see end of stream, so read_some sets the error and
    // the thread's loop ends. Without this, join would wait forever.
    ~DrainingPeer() {
        boost::system::error_code ignored;
        writer_.shutdown(tcp::socket::shutdown_both, ignored);
        writer_.close(ignored);
        thread_.join();
    }
    // Blocks until every byte is handed to the socket. The draining thread keeps the buffers from
    // filling, so the timed write never stalls on a full buffer.
    void Write(const std::uint8_t* data, std::size_t size) { boost::asio::write(writer_, boost::asio::buffer(data, size)); }

private:
    // Declared before the acceptor and sockets because they are built from it, and members are
    // initialised in declaration order.
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    tcp::socket writer_, reader_;
    std::thread thread_;
};

// One benchmark input: a format code, the picture size, and the bytes a frame store would hold.
struct Source {
    int format, width, height;
    std::vector<std::uint8_t> bytes;
};

// A repeatable pattern: seven times the index, plus a drift of one every 1409 bytes so rows do not
// repeat exactly. For example, k=1409 gives (9863+1)&0xFF = 136.
std::vector<std::uint8_t> Ramp(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>((k * 7 + k / 1409) & 0xFF);
    return bytes;
}

// Leaving out TJFLAG_NOREALLOC with a null buffer lets TurboJPEG allocate the output, which is why
// it is copied out and then freed with tjFree. A pitch of 0 means rows of width*3 bytes.
std::vector<std::uint8_t> Jpeg(int width, int height) {
    const std::vector<std::uint8_t> bgr = Ramp(std::size_t(width) * height * 3);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, bgr.data(), width, 0, height, TJPF_BGR, &out, &size, TJSAMP_420, 85, 0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// Kinds 0 to 2 are packed YUYV (2 bytes a pixel) or grey (1 byte); any other kind gives the JPEG.
Source MakeSource(int kind) {
    switch (kind) {
        case 0: return {kFormatYuyv, 704, 576, Ramp(704 * 576 * 2)};
        case 1: return {kFormatYuyv, 1920, 1080, Ramp(1920 * 1080 * 2)};
        case 2: return {kFormatGrey, 704, 576, Ramp(704 * 576)};
        default: return {kFormatJpeg, 704, 576, Jpeg(704, 576)};
    }
}

// Indexed by kind, so the order must match MakeSource.
const char* const kNames[] = {"yuyv704x576", "yuyv1920x1080", "grey704x576", "jpeg704x576"};

// The converter's state, the picture and the peer are made outside the timed loop, so only the
// copy, conversion and write are measured.
void Pump(benchmark::State& state) {
    const Source source = MakeSource(static_cast<int>(state.range(0)));
    DrainingPeer peer;
    ffmpeg::ResizeAndSendToFF::TLSStruct thread;
    ffmpeg::AnotherHelpfulHelperStruct picture;
    picture.data = std::make_shared<std::vector<std::uint8_t>>();
    for (auto _ : state) {
        *picture.data = source.bytes;  // the copy out of the frame store
        picture.format = source.format;
        picture.width = source.width;
        picture.height = source.height;
        // A dropped frame aborts the run rather than timing a frame that was not converted. After
        // Convert, the write reads kPumpFrameBytes from picture.data.
        if (!ffmpeg::ResizeAndSendToFF::Convert(picture, thread)) throw std::runtime_error("dropped");
        peer.Write(picture.data->data(), ffmpeg::kPumpFrameBytes);
    }
}

// The scaling context and decoder are built once, outside the loop. JPEG is decoded to YUV420P
// planes first; grey goes in as GRAY8, and everything else as YUYV422.
void Reference(benchmark::State& state) {
    const Source source = MakeSource(static_cast<int>(state.range(0)));
    DrainingPeer peer;
    const bool jpeg = source.format == kFormatJpeg;
    const AVPixelFormat from = jpeg ? AV_PIX_FMT_YUV420P : source.format == kFormatGrey ? AV_PIX_FMT_GRAY8
                                                                                       : AV_PIX_FMT_YUYV422;
    SwsContext* context = sws_getContext(source.width, source.height, from, 640, 480, AV_PIX_FMT_YUYV422,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    tjhandle decoder = tjInitDecompress();
    // 4:2:0 needs w*h*3/2 bytes. For 704x576 that is 405504 bytes of Y, then U at w*h and V at
    // w*h*5/4, each 101376 bytes.
    std::vector<std::uint8_t> copy, planar(std::size_t(source.width) * source.height * 3 / 2);
    std::vector<std::uint8_t> out(ffmpeg::kPumpFrameBytes);
    for (auto _ : state) {
        copy = source.bytes;
        const std::uint8_t* planes[3] = {copy.data(), nullptr, nullptr};
        // Row bytes of the packed input: 1408 for YUYV 704 wide, 704 for grey. The JPEG branch
        // replaces them with the plane strides.
        int steps[3] = {source.width * (source.format == kFormatYuyv ? 2 : 1), 0, 0};
        if (jpeg) {
            unsigned char* yuv[3] = {planar.data(), planar.data() + source.width * source.height,
                                     planar.data() + source.width * source.height * 5 / 4};
            int strides[3] = {source.width, source.width / 2, source.width / 2};
            tjDecompressToYUVPlanes(decoder, copy.data(), copy.size(), yuv, source.width, strides, source.height, 0);
            for (int k = 0; k < 3; ++k) {
                planes[k] = yuv[k];
                steps[k] = strides[k];
            }
        }
        std::uint8_t* destination[1] = {out.data()};
        // 640 pixels at 2 bytes each.
        const int destinationSteps[1] = {640 * 2};
        sws_scale(context, planes, steps, 0, source.height, destination, destinationSteps);
        // Writes the same number of bytes as Pump, so both sides pay the same socket cost.
        peer.Write(out.data(), out.size());
    }
    tjDestroy(decoder);
    sws_freeContext(context);
}


}  // namespace

// The default flag strings live until main returns, because args points into them.
int main(int argc, char** argv) {
    std::string repetitions = "--benchmark_repetitions=5", aggregates = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args(argv, argv + argc);
    // Adds five repetitions and aggregates-only output, unless the command line already sets those
    // flags.
    args = bench::WithDefaultFlags(args, argc, argv, {&repetitions, &aggregates});
    for (int kind = 0; kind < 4; ++kind) {
        for (auto* function : {&Pump, &Reference})
            benchmark::RegisterBenchmark((std::string(function == &Pump ? "Pump/" : "Reference/") + kNames[kind]).c_str(),
                                         function)
                ->Arg(kind)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nper frame, median (pump / libswscale; the goal for YUYV and grey is at most 0.6):\n");
    for (int kind = 0; kind < 4; ++kind) {
        // The map's operator[] yields 0 for a benchmark that did not run, for example one left out
        // by a filter. The guard below then prints a ratio of 0 instead of dividing by zero.
        const double pump = reporter.realTimes[std::string("Pump/") + kNames[kind]];
        const double reference = reporter.realTimes[std::string("Reference/") + kNames[kind]];
        std::printf("  %-14s %9.1f us %9.1f us  ratio %.2f\n", kNames[kind], pump, reference,
                    reference > 0 ? pump / reference : 0.0);
    }
    return 0;
}
