#pragma once
// Encodes the test server's pictures with TurboJPEG.
#include "common/JpegCompressor.h"

#include <cstdint>
#include <vector>

namespace testserver {

class JpegEncoder {
public:
    // pixels: RGB24 rows, or one byte per pixel when grey. Colour pictures use 4:2:0 unless
    // fullChroma (4:4:4, so that 8x8 patch blocks do not bleed into one another). Empty on failure.
    std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& pixels, int width, int height, bool grey,
                                     bool fullChroma = false, int quality = 80);

private:
    JpegCompressor compressor_;
};

// Width and height from a JPEG's header; false when it cannot be read.
bool ReadJpegSize(const std::vector<std::uint8_t>& jpeg, int& width, int& height);

}  // namespace testserver
