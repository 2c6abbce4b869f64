/*
 * Reshapes frame pictures between pixel formats: it recognises JPEG data, builds packed YUYV from
 * BGR with integer formulas, pulls luma out of YUYV, and turns frames into BGR and BGR into JPEG.
 * The in-place conversions build the result in the caller's scratch buffer and swap it with the
 * frame's data, so the frame's old buffer lands in scratch for reuse. A frame whose format or data
 * size does not fit is left as it is.
 */
#include "serverlink/registry/FrameConversion.h"

#include "common/ImageKit.h"

#include <turbojpeg.h>

namespace {

std::size_t Pixels(const TZorFrame& frame) {
    // Multiplied as size_t so that large dimensions do not overflow int.
    return static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
}

}  // namespace

bool IsJpeg(const std::uint8_t* data, std::size_t size) {
    // Only three bytes are compared, though four must be present.
    return size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

void BgrToYuyvInteger(const std::uint8_t* bgr, int width, int height, std::uint8_t* yuyv) {
    // Non-positive dimensions write nothing.
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int b = bgr[0];
            const int g = bgr[1];
            const int r = bgr[2];
            bgr += 3;
            // Fixed point with 13 fractional bits; 135168 is 16.5 * 8192, the offset 16 plus
            // rounding, so white (255, 255, 255) gives 235 and black 16.
            yuyv[0] = static_cast<std::uint8_t>((4130 * g + 2104 * r + 802 * b + 135168) >> 13);
            // 1052672 is 128.5 * 8192; each set of coefficients sums to zero, so any grey pixel
            // gives 128.
            if ((x & 1) == 0)
                yuyv[1] = static_cast<std::uint8_t>((3598 * b - 2384 * g - 1214 * r + 1052672) >> 13);
            else
                yuyv[1] = static_cast<std::uint8_t>((3598 * r - 3013 * g - 585 * b + 1052672) >> 13);
            yuyv += 2;
        }
    }
}

void YuyvToLuma(const std::uint8_t* yuyv, std::size_t pixels, std::uint8_t* luma) {
    for (std::size_t i = 0; i < pixels; ++i) luma[i] = yuyv[2 * i];
}

void ConvertToBgr(TZorFrame& frame, std::vector<std::uint8_t>& scratch) {
    const std::size_t pixels = Pixels(frame);
    // Two bytes per pixel for YUYV, one for grey; any other format gives 0 and returns unchanged.
    const std::size_t perPixel = frame.format == kFormatYuyv ? 2 : frame.format == kFormatGrey ? 1 : 0;
    if (perPixel == 0 || frame.data.size() < pixels * perPixel) return;
    // Three bytes per pixel: 640 x 480 needs 921600.
    scratch.resize(pixels * 3);
    if (perPixel == 2)
        YuyvToBgr(frame.data.data(), scratch.data(), frame.width, frame.height);
    else
        GrayToBgr(frame.data.data(), scratch.data(), frame.width, frame.height);
    // The frame takes the BGR result; its old YUYV or grey bytes stay in scratch.
    frame.data.swap(scratch);
    frame.format = kFormatBgr;
}

void EncodeBgrAsJpeg(JpegCompressor& compressor, int quality, TZorFrame& frame,
                     std::vector<std::uint8_t>& scratch) {
    // Needs a BGR frame with positive dimensions and at least width * height * 3 bytes.
    if (frame.format != kFormatBgr || frame.width <= 0 || frame.height <= 0 ||
        frame.data.size() < Pixels(frame) * 3)
        return;
    // On a failed compression the frame keeps its BGR data and format.
    if (!compressor.Compress(frame.data.data(), frame.width, frame.height, TJPF_BGR, TJSAMP_420, quality, scratch))
        return;
    frame.data.swap(scratch);
    frame.format = kFormatJpeg;
    // colour records the 4:2:0 subsampling the picture was encoded with.
    frame.colour = TJSAMP_420;
}
