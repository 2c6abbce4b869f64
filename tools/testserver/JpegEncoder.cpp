#include "tools/testserver/JpegEncoder.h"

#include <turbojpeg.h>

namespace testserver {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (handle_ != nullptr) tjDestroy(handle_);
}

std::vector<std::uint8_t> JpegEncoder::Encode(const std::vector<std::uint8_t>& pixels, int width, int height,
                                              bool grey, bool fullChroma, int quality) {
    const std::size_t pixelBytes = grey ? 1 : 3;
    if (handle_ == nullptr || width <= 0 || height <= 0 ||
        pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixelBytes)
        return {};
    const int subsampling = grey ? TJSAMP_GRAY : (fullChroma ? TJSAMP_444 : TJSAMP_420);
    std::vector<std::uint8_t> out(tjBufSize(width, height, subsampling));
    unsigned char* buffer = out.data();
    unsigned long size = out.size();
    if (tjCompress2(handle_, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &buffer, &size,
                    subsampling, quality, TJFLAG_NOREALLOC) != 0)
        return {};
    out.resize(size);
    return out;
}

bool ReadJpegSize(const std::vector<std::uint8_t>& jpeg, int& width, int& height) {
    tjhandle decoder = tjInitDecompress();
    if (decoder == nullptr) return false;
    int subsampling = 0;
    int colourspace = 0;
    const bool ok = !jpeg.empty() && tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height,
                                                         &subsampling, &colourspace) == 0;
    tjDestroy(decoder);
    return ok;
}

}  // namespace testserver
