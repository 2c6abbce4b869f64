/*
 * Builds test pictures for the JPEG code: SmoothBgr makes a gradient, MakeJpeg compresses it
 * through a JpegCompressor's handle, and TurboDecode decodes with a fresh handle. TurboJPEG
 * failures become gtest expectation failures, not exceptions, so callers still get a buffer.
 */
#pragma once
// Pictures for tests of the JPEG paths: a smooth picture (so chroma subsampling costs little
// and decodes compare closely), its JPEG in any subsampling, and TurboJPEG's own decode.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/JpegCompressor.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes SmoothBgr(int width, int height) {
    Bytes bgr(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgr[(std::size_t(y) * width + x) * 3];
            // Channels stay in range: x < width keeps p[0] within 40..199, and p[2] within
            // 81..200.
            p[0] = static_cast<std::uint8_t>(40 + 160 * x / width);
            p[1] = static_cast<std::uint8_t>(30 + 180 * y / height);
            p[2] = static_cast<std::uint8_t>(200 - 120 * (x + y) / (width + height));
        }
    return bgr;
}

inline Bytes MakeJpeg(int width, int height, int subsampling, int quality = 95) {
    JpegCompressor compressor;
    const Bytes bgr = SmoothBgr(width, height);
    // tjBufSize is the worst case, so TJFLAG_NOREALLOC can write in place; size then holds the
    // real length.
    Bytes jpeg(tjBufSize(width, height, subsampling));
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    EXPECT_EQ(tjCompress2(compressor.handle, bgr.data(), width, 0, height, TJPF_BGR, &out, &size, subsampling,
                          quality, TJFLAG_NOREALLOC),
              0);
    jpeg.resize(size);
    return jpeg;
}

inline Bytes TurboDecode(Bytes jpeg, int width, int height, int format) {
    tjhandle handle = tjInitDecompress();
    Bytes out(std::size_t(width) * height * tjPixelSize[format]);
    EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), width, 0, height, format,
                            TJFLAG_FASTUPSAMPLE),
              0);
    // Reached even after a failed decode, because EXPECT_EQ does not return.
    tjDestroy(handle);
    return out;
}

}  // namespace test_support
