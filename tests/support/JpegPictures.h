#pragma once
// JPEG pictures for tests: real ones of any size within reach, and ones whose frame header
// claims a size the data does not have, as a hostile peer would send.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace testsupport {

// A real JPEG of one grey level: small to keep even at the largest size, and a grey one is
// made from one byte a pixel.
inline std::vector<std::uint8_t> FlatJpeg(int width, int height, int subsampling, std::uint8_t level = 128) {
    const int format = subsampling == TJSAMP_GRAY ? TJPF_GRAY : TJPF_BGR;
    const std::vector<std::uint8_t> pixels(std::size_t(width) * height * tjPixelSize[format], level);
    tjhandle handle = tjInitCompress();
    std::vector<std::uint8_t> jpeg(tjBufSize(width, height, subsampling));
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    const int status = tjCompress2(handle, pixels.data(), width, 0, height, format, &out, &size, subsampling, 90,
                                   TJFLAG_NOREALLOC);
    tjDestroy(handle);
    if (status != 0)
        throw std::runtime_error("tjCompress2 failed");
    jpeg.resize(size);
    return jpeg;
}

// The same bytes with another width and height in the frame header.
inline std::vector<std::uint8_t> WithJpegSize(std::vector<std::uint8_t> jpeg, int width, int height) {
    for (std::size_t k = 2; k + 9 <= jpeg.size();) {
        if (jpeg[k] != 0xFF)
            break;
        const std::uint8_t marker = jpeg[k + 1];
        const std::size_t length = std::size_t(jpeg[k + 2]) << 8 | jpeg[k + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[k + 5] = std::uint8_t(height >> 8);
            jpeg[k + 6] = std::uint8_t(height);
            jpeg[k + 7] = std::uint8_t(width >> 8);
            jpeg[k + 8] = std::uint8_t(width);
            return jpeg;
        }
        k += 2 + length;
    }
    throw std::runtime_error("no frame header");
}

}  // namespace testsupport
