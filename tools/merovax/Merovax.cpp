// The stand-in decoder library: C exports over libavcodec and libswscale. Each handle owns
// everything it uses, so distinct handles may be used from different threads at once.
#include "common/ImageKit.h"
#include "serverlink/decode/MerovaxApi.h"
#include "tools/merovax/AccessUnits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <deque>
#include <new>
#include <vector>

#define MEROVAX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Decoded frames wait here until they are taken; a caller that never takes them loses the
// oldest rather than growing the handle without bound.
constexpr std::size_t kMostReadyFrames = 64;

// A packet is kept and its frames decoded one at a time when the caller asks for the next,
// so each is packed into the caller's buffer while the decoder's picture is still in cache.
// Decoded frames are kept as the decoder made them and packed only when taken, so each
// frame is written once.
class Decoder {
public:
    ~Decoder();

    void Feed(const std::uint8_t* data, int length, bool drain);
    // Size and format of the oldest frame, decoding the next one when none is ready; false
    // when the packets fed so far hold no more.
    bool Oldest(int& width, int& height, int& format);
    // Packs the oldest frame into `buffer` and lets it go; false when none is ready, the
    // buffer is too small or the frame cannot be converted (it is then dropped).
    bool TakeOldest(std::uint8_t* buffer, std::size_t size);

private:
    bool OpenFor(merovax::Codec codec);
    void Close();
    void Send(const AVPacket* packet);
    // Sends the kept packet's next frame, or the drain at its end; false when all is sent.
    bool DecodeNext();
    void DropOldest();
    bool PackPlanar(const AVFrame& frame, std::uint8_t* buffer);

    merovax::Codec codec_ = merovax::Codec::Unknown;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<std::uint8_t> input_;
    std::vector<merovax::Piece> pieces_;
    std::size_t nextPiece_ = 0;
    bool drainPending_ = false;
    std::deque<AVFrame*> ready_;
    std::vector<AVFrame*> spare_;
};

Decoder::~Decoder() {
    Close();
    for (AVFrame* frame : ready_) av_frame_free(&frame);
    for (AVFrame* frame : spare_) av_frame_free(&frame);
}

void Decoder::Close() {
    avcodec_free_context(&context_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    codec_ = merovax::Codec::Unknown;
}

bool Decoder::OpenFor(merovax::Codec codec) {
    Close();
    const AVCodec* found =
        avcodec_find_decoder(codec == merovax::Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    if (!found) return false;
    context_ = avcodec_alloc_context3(found);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!context_ || !packet_ || !frame_) {
        Close();
        return false;
    }
    // A live camera wants each frame as soon as its data is in: no reordering delay and
    // no frame threads, which would hold frames back.
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context_, found, nullptr) < 0) {
        Close();
        return false;
    }
    codec_ = codec;
    return true;
}

void Decoder::Feed(const std::uint8_t* data, int length, bool drain) {
    // Frames of the previous packet that nobody asked for yet come first, in order.
    while (DecodeNext()) {
    }
    const merovax::Codec codec = merovax::DetectCodec(data, static_cast<std::size_t>(length));
    if (codec != merovax::Codec::Unknown && codec != codec_ && !OpenFor(codec)) return;
    if (!context_) return;
    // The decoder reads a little past the end of a packet.
    input_.assign(data, data + length);
    input_.resize(input_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    merovax::SplitFrames(codec_, input_.data(), static_cast<std::size_t>(length), pieces_);
    nextPiece_ = 0;
    drainPending_ = drain;
}

bool Decoder::DecodeNext() {
    if (!context_) return false;
    if (nextPiece_ < pieces_.size()) {
        const merovax::Piece& piece = pieces_[nextPiece_++];
        packet_->data = input_.data() + piece.offset;
        packet_->size = static_cast<int>(piece.size);
        Send(packet_);
        packet_->data = nullptr;
        packet_->size = 0;
        return true;
    }
    if (!drainPending_) return false;
    drainPending_ = false;
    Send(nullptr);
    avcodec_flush_buffers(context_);
    return true;
}

// Errors of the decoder are swallowed: a damaged frame is simply not handed out.
void Decoder::Send(const AVPacket* packet) {
    int sent = avcodec_send_packet(context_, packet);
    for (;;) {
        const int received = avcodec_receive_frame(context_, frame_);
        if (received < 0) {
            if (sent == AVERROR(EAGAIN) && received == AVERROR(EAGAIN)) {
                sent = avcodec_send_packet(context_, packet);
                if (sent == 0) continue;
            }
            return;
        }
        if (frame_->width <= 0 || frame_->height <= 0) {
            av_frame_unref(frame_);
            continue;
        }
        if (ready_.size() >= kMostReadyFrames) DropOldest();
        AVFrame* kept = nullptr;
        if (!spare_.empty()) {
            kept = spare_.back();
            spare_.pop_back();
        } else {
            kept = av_frame_alloc();
        }
        if (!kept) {
            av_frame_unref(frame_);
            continue;
        }
        av_frame_move_ref(kept, frame_);
        ready_.push_back(kept);
    }
}

bool Decoder::Oldest(int& width, int& height, int& format) {
    while (ready_.empty() && DecodeNext()) {
    }
    if (ready_.empty()) return false;
    const AVFrame& frame = *ready_.front();
    width = frame.width;
    height = frame.height;
    format = frame.format == AV_PIX_FMT_GRAY8 ? kMerovaxFormatGrey : kMerovaxFormatYuyv;
    return true;
}

bool Decoder::TakeOldest(std::uint8_t* buffer, std::size_t size) {
    int width = 0, height = 0, format = 0;
    if (!Oldest(width, height, format)) return false;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (size < w * h * (format == kMerovaxFormatGrey ? 1 : 2)) return false;
    const AVFrame& frame = *ready_.front();
    bool done = true;
    if (format == kMerovaxFormatGrey) {
        for (std::size_t y = 0; y < h; ++y) std::memcpy(buffer + y * w, frame.data[0] + y * frame.linesize[0], w);
    } else if (!PackPlanar(frame, buffer)) {
        // Same size, so swscale takes its direct packing path; point sampling repeats each
        // chroma row of 4:2:0 for both picture rows, as YUYV 4:2:2 wants.
        scaler_ = sws_getCachedContext(scaler_, width, height, static_cast<AVPixelFormat>(frame.format),
                                       width, height, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr,
                                       nullptr, nullptr);
        std::uint8_t* planes[4] = {buffer, nullptr, nullptr, nullptr};
        int steps[4] = {width * 2, 0, 0, 0};
        done = scaler_ && sws_scale(scaler_, frame.data, frame.linesize, 0, height, planes, steps) == height;
    }
    DropOldest();
    return done;
}

// The common planar forms at even sizes go through the image kit's packers, which give
// swscale's bytes (each chroma row of 4:2:0 serves two picture rows) at a fraction of its
// time; false for the forms left to swscale.
bool Decoder::PackPlanar(const AVFrame& frame, std::uint8_t* buffer) {
    const bool quarter = frame.format == AV_PIX_FMT_YUV420P;
    if ((!quarter && frame.format != AV_PIX_FMT_YUV422P) || frame.width % 2 != 0 ||
        (quarter && frame.height % 2 != 0))
        return false;
    // The packers take the planes as Y, Cr, Cb.
    const std::uint8_t* const planes[3] = {frame.data[0], frame.data[2], frame.data[1]};
    const int steps[3] = {frame.linesize[0], frame.linesize[2], frame.linesize[1]};
    const ImageSize size{frame.width, frame.height};
    const auto pack = quarter ? Yuv420PlanarToYuy2 : Yuv422PlanarToYuy2;
    return pack(planes, steps, buffer, frame.width * 2, size) == kImageOk;
}

void Decoder::DropOldest() {
    if (ready_.empty()) return;
    AVFrame* frame = ready_.front();
    ready_.pop_front();
    av_frame_unref(frame);
    spare_.push_back(frame);
}

}  // namespace

MEROVAX_EXPORT void* GetDecoder(int type) {
    if (type != kMerovaxTypeThreeByteStart && type != kMerovaxTypeFourByteStart) return nullptr;
    return new (std::nothrow) Decoder();
}

MEROVAX_EXPORT int ReleaseDecoder(void* decoder) {
    delete static_cast<Decoder*>(decoder);
    return 0;
}

MEROVAX_EXPORT int SetBytes(void* decoder, const std::uint8_t* data, int length, int, int drain,
                            int) {
    if (!decoder || !data || length <= 0) return -1;
    try {
        static_cast<Decoder*>(decoder)->Feed(data, length, drain != 0);
    } catch (...) {
        return -1;
    }
    return 0;
}

MEROVAX_EXPORT int GetFrameInfo(void* decoder, int* width, int* height, int* format) {
    if (!decoder || !width || !height || !format) return -1;
    return static_cast<Decoder*>(decoder)->Oldest(*width, *height, *format) ? 0 : -1;
}

MEROVAX_EXPORT int GetFrame(void* decoder, std::uint8_t* buffer, int size) {
    if (!decoder || !buffer || size < 0) return -1;
    try {
        return static_cast<Decoder*>(decoder)->TakeOldest(buffer, static_cast<std::size_t>(size)) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

MEROVAX_EXPORT int SetParams(void*, int, int) { return -1; }
MEROVAX_EXPORT int GetDecType2(void*) { return -1; }
MEROVAX_EXPORT int SetParams2(void*, int, int) { return -1; }
MEROVAX_EXPORT int SetParser2(void*, int) { return -1; }
MEROVAX_EXPORT int GetFrame2(void*, std::uint8_t*, int) { return -1; }
