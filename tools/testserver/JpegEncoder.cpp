/*
 * Encodes raw RGB or grey pixel buffers to JPEG through the shared TurboJPEG compressor wrapper,
 * and reads a JPEG's size back through the decompressor wrapper's header parser.
 */
#include "tools/testserver/JpegEncoder.h"

#include "common/JpegDecompressor.h"

#include <climits>

namespace testserver {

std::vector<std::uint8_t> JpegEncoder::Encode(const std::vector<std::uint8_t>& pixels, int width, int height,
                                              bool grey, bool fullChroma, int quality) {
    const std::size_t pixelBytes = grey ? 1 : 3;
    // Sizes are multiplied as size_t, so 640x480 RGB needs 921600 bytes without overflowing int.
    if (width <= 0 || height <= 0 ||
        pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixelBytes)
        return {};
    const int subsampling = grey ? TJSAMP_GRAY : (fullChroma ? TJSAMP_444 : TJSAMP_420);
    std::vector<std::uint8_t> out;
    compressor_.Compress(pixels.data(), width, height, grey ? TJPF_GRAY : TJPF_RGB, subsampling, quality, out);
    return out;
}

bool ReadJpegSize(const std::vector<std::uint8_t>& jpeg, int& width, int& height) {
    // ReadHeader takes an int length, so larger buffers are refused.
    if (jpeg.empty() || jpeg.size() > static_cast<std::size_t>(INT_MAX)) return false;
    JpegDecompressor decoder;
    int subsampling = 0;
    return decoder.ReadHeader(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, &subsampling) == kJpegOk;
}

}  // namespace testserver
