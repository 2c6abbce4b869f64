#pragma once
// Pictures for tests: a smooth colour picture and its JPEG, made with the JPEG helpers.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/JpegCompressor.h"

namespace testsupport {

// A smooth picture, so that chroma subsampling costs little and decodes compare closely.
inline std::vector<std::uint8_t> SmoothBgr(int width, int height) {
    std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgr[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(40 + 160 * x / width);
            p[1] = static_cast<std::uint8_t>(30 + 180 * y / height);
            p[2] = static_cast<std::uint8_t>(200 - 120 * (x + y) / (width + height));
        }
    return bgr;
}

inline std::vector<std::uint8_t> MakeJpeg(int width, int height, int subsampling) {
    JpegCompressor compressor;
    const std::vector<std::uint8_t> bgr = SmoothBgr(width, height);
    std::vector<std::uint8_t> jpeg(tjBufSize(width, height, subsampling));
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    EXPECT_EQ(tjCompress2(compressor.handle, bgr.data(), width, 0, height, TJPF_BGR, &out, &size, subsampling, 95,
                          TJFLAG_NOREALLOC),
              0);
    jpeg.resize(size);
    return jpeg;
}

}  // namespace testsupport
