#include "clients/frames/FrameStorage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "common/ImageKit.h"

namespace zor_stuff {

namespace {

constexpr std::int64_t kSizeStep = 8;

std::int64_t DownToStep(std::int64_t side) { return side - side % kSizeStep; }

// The size a snapshot is delivered at: the wanted size fitted to the frame's aspect, never
// larger than the frame. Wanted sides below 8 (negative ones too, which packet clients send)
// mean the frame's own size; the products run in 64 bits.
ImageSize FitSize(int frameWidth, int frameHeight, int wantedWidth, int wantedHeight) {
    const std::int64_t fw = frameWidth;
    const std::int64_t fh = frameHeight;
    const std::int64_t ww = DownToStep(std::max(wantedWidth, 0));
    const std::int64_t wh = DownToStep(std::max(wantedHeight, 0));
    if (ww == 0 || wh == 0 || (ww >= fw && wh >= fh))
        return {frameWidth, frameHeight};
    const double frameRatio = double(fw) / double(fh);
    const double wantedRatio = double(ww) / double(wh);
    if (frameRatio > wantedRatio)
        return {int(ww), int(std::max(DownToStep(ww * fh / fw), kSizeStep))};
    if (frameRatio < wantedRatio)
        return {int(std::max(DownToStep(wh * fw / fh), kSizeStep)), int(wh)};
    return {int(ww), int(wh)};
}

// What the snapshot needs of the frame once the store's mutex is let go.
struct SourceFrame {
    int camera;
    double time;
    int width;
    int height;
    int format;
    bool colour;
};

// A decoded frame must say what it holds and hold all of it: anything else would be read
// past its end by the resize, the conversion or the encoder.
bool IsUsableRawFrame(const TZorFrame& frame) {
    const std::uint64_t pixels = std::uint64_t(frame.width) * std::uint64_t(frame.height);
    if (frame.format == kFormatYuyv && frame.colour != 0)
        return frame.data.size() / 2 >= pixels;
    if (frame.format == kFormatGrey && frame.colour == 0)
        return frame.data.size() >= pixels;
    return false;
}

// YuyvToBgr leaves the last pixel of each row of an odd width unwritten; in a reused buffer
// it would still show an earlier picture, so it repeats its left neighbour.
void FillOddColumn(std::uint8_t* bgr, int width, int height) {
    if (width % 2 == 0)
        return;
    const std::size_t row = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* last = bgr + row * std::size_t(y) + row - 3;
        std::memcpy(last, last - 3, 3);
    }
}

// Work buffers only grow: one that shrank for a small picture would be filled with zeros
// again when the next large one is decoded into it.
std::uint8_t* GrowTo(std::vector<std::uint8_t>& buffer, std::size_t size) {
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer.data();
}

bool Encode(JpegCompressor& compressor, const std::uint8_t* picture, ImageSize size, bool colour, int chroma,
            int quality, std::vector<std::uint8_t>& output, std::size_t offset) {
    const int subsampling = !colour ? TJSAMP_GRAY : chroma == 2 ? TJSAMP_422 : TJSAMP_420;
    return compressor.Compress(picture, size.width, size.height, colour ? TJPF_BGR : TJPF_GRAY, subsampling, quality,
                               output, offset);
}

}  // namespace

bool FrameStorage::Put(TZorFrame& frame, FramePredicate predicate) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(frames_.begin(), frames_.end(), predicate);
    if (found != frames_.end())
        std::swap(*found, frame);
    else
        frames_.push_back(frame);
    return true;
}

void FrameStorage::RemoveIf(FramePredicate predicate) {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.erase(std::remove_if(frames_.begin(), frames_.end(), predicate), frames_.end());
}

bool FrameStorage::GetFrameIfNewer(int camera, double& lastTime, std::vector<std::uint8_t>& bytes, int& width,
                                   int& height, int& frameCamera, int& format, int& colour) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(frames_.begin(), frames_.end(),
                                    [camera](const TZorFrame& f) { return IsFrameOfCamera(f, camera); });
    // Written as "not equal" so that a NaN on either side counts as different.
    if (found == frames_.end() || !(found->time != lastTime))
        return false;
    bytes = found->data;
    width = found->width;
    height = found->height;
    frameCamera = found->camera;
    format = found->format;
    colour = found->colour;
    lastTime = found->time;
    return true;
}

bool FrameStorage::GetJpegSnapshot(FramePredicate predicate, int& width, int& height, std::vector<std::uint8_t>& output,
                                   std::size_t offset, double& lastTime, int& camera, std::vector<std::uint8_t>& work1,
                                   std::vector<std::uint8_t>& work2, std::vector<std::uint8_t>& work3,
                                   std::vector<std::uint8_t>& work4, JpegCompressor* compressor,
                                   JpegDecompressor* decompressor, int chroma, int quality) {
    // Every buffer here may have to grow; a failed allocation is a failed snapshot, never an
    // exception on a client I/O thread.
    try {
        output.resize(offset);
        SourceFrame source{};
        ImageSize fitted{};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto found = std::find_if(frames_.begin(), frames_.end(), predicate);
            if (found == frames_.end() || found->time == lastTime || found->width <= 0 || found->height <= 0)
                return false;
            const TZorFrame& frame = *found;
            fitted = FitSize(frame.width, frame.height, width, height);
            width = fitted.width;
            height = fitted.height;
            const bool ownSize = fitted.width == frame.width && fitted.height == frame.height;
            if (frame.format == kFormatJpeg && ownSize) {
                output.insert(output.end(), frame.data.begin(), frame.data.end());
                camera = frame.camera;
                lastTime = frame.time;
                return true;
            }
            if (frame.format != kFormatJpeg && !IsUsableRawFrame(frame))
                return false;
            work1.assign(frame.data.begin(), frame.data.end());
            source = {frame.camera, frame.time, frame.width, frame.height, frame.format, frame.colour != 0};
        }
        if (compressor == nullptr || compressor->handle == nullptr)
            return false;

        // The picture moves between the first two buffers: each step reads one and writes the
        // other, whose contents are no longer needed. Either may be longer than its picture.
        std::vector<std::uint8_t>* picture = &work1;
        std::vector<std::uint8_t>* spare = &work2;
        ImageSize size{source.width, source.height};
        bool colour = source.colour;
        if (source.format == kFormatJpeg) {
            if (decompressor == nullptr || work1.empty() || work1.size() > std::size_t(INT_MAX))
                return false;
            const int jpegSize = int(work1.size());
            int subsampling = 0;
            if (decompressor->ReadHeader(work1.data(), jpegSize, &size.width, &size.height, &subsampling) != kJpegOk)
                return false;
            const std::uint64_t decoded = JpegYuyvSize(size.width, size.height, subsampling);
            if (decoded == 0 || decoded > std::numeric_limits<unsigned int>::max())
                return false;
            colour = subsampling != TJSAMP_GRAY;
            if (decompressor->DecompressToYuyv(work1.data(), jpegSize, GrowTo(*spare, std::size_t(decoded)),
                                               unsigned(decoded)) != kJpegOk)
                return false;
            std::swap(picture, spare);
        }
        if (fitted.width != size.width || fitted.height != size.height) {
            const bool resized =
                colour ? ResizeYuyv(*picture, *spare, size.width, size.height, fitted.width, fitted.height, work3,
                                    work4)
                       : ResizeGray(*picture, *spare, size.width, size.height, fitted.width, fitted.height, work3,
                                    work4);
            if (!resized)
                return false;
            std::swap(picture, spare);
            size = fitted;
        }
        if (colour) {
            // A one-pixel row has no pair to convert and no neighbour to repeat.
            if (size.width < 2)
                return false;
            YuyvToBgr(picture->data(), GrowTo(*spare, std::size_t(size.width) * std::size_t(size.height) * 3),
                      size.width, size.height);
            FillOddColumn(spare->data(), size.width, size.height);
            std::swap(picture, spare);
        }
        if (!Encode(*compressor, picture->data(), size, colour, chroma, quality, output, offset))
            return false;
        camera = source.camera;
        lastTime = source.time;
        return true;
    } catch (const std::exception&) {
        if (output.size() > offset)
            output.resize(offset);
        return false;
    }
}

}  // namespace zor_stuff
