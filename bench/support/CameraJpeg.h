#pragma once
// JPEGs for the benchmarks, encoded with TurboJPEG from BGR pixels, and camera-like ones:
// smooth shading with some noise, so that the encoder meets neither a flat picture nor pure
// noise, 4:2:0 at quality 85 as a camera sends them.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "common/JpegCompressor.h"

namespace bench {

inline std::vector<std::uint8_t> EncodeBgrJpeg(const std::vector<std::uint8_t>& bgr, int width, int height,
                                               int subsampling, int quality) {
    JpegCompressor compressor;
    std::vector<std::uint8_t> jpeg(tjBufSize(width, height, subsampling));
    unsigned char* out = jpeg.data();
    unsigned long length = jpeg.size();
    if (tjCompress2(compressor.handle, bgr.data(), width, 0, height, TJPF_BGR, &out, &length, subsampling, quality,
                    TJFLAG_NOREALLOC) != 0)
        throw std::runtime_error("tjCompress2 failed");
    jpeg.resize(length);
    return jpeg;
}

// `variant` shifts the shading and seeds the noise, so that pictures of different variants
// differ everywhere; variant 0 is the same picture on every run.
inline std::vector<std::uint8_t> CameraJpeg(int width, int height, int variant = 0) {
    std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
    std::mt19937 random(7 + variant);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[(std::size_t(y) * width + x) * 3 + c] = std::uint8_t(
                    ((x + variant * 37) * (c + 1) + y * (3 - c)) * 200 / (width + height) + random() % 24);
    return EncodeBgrJpeg(bgr, width, height, TJSAMP_420, 85);
}

}  // namespace bench
