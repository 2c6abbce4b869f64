#pragma once
// Owns a TurboJPEG compression handle and encodes pictures with it.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class JpegCompressor {
public:
    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // Encodes `pixels` (TurboJPEG's `pixelFormat`, rows packed) into `out` from `offset` on; `out`
    // ends where the JPEG ends. False, with `out` cut back to `offset`, when the picture cannot
    // be encoded or there is no handle.
    bool Compress(const std::uint8_t* pixels, int width, int height, int pixelFormat, int subsampling, int quality,
                  std::vector<std::uint8_t>& out, std::size_t offset = 0);

    const int id;
    tjhandle handle;
};
