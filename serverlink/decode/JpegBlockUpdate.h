#pragma once
// Decodes a live or archive JPEG frame and lays its block part, if any, over it. Block parts
// always refer to the camera's last full JPEG (the cache's base picture), so each update is
// laid on a fresh copy of that picture, never on the previous update.
#include "common/JpegDecompressor.h"
#include "serverlink/decode/CameraFrameCache.h"
#include "serverlink/decode/ZorFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The last block part read, one per registry, used under its server lock.
struct BlockUpdateState {
    int maskLength = 0;
    int patchColumns = 0;
    int patchRows = 0;
    int width = 0;
    int height = 0;
    // An own copy: the reply buffer that held the block is reused by the next request.
    std::vector<std::uint8_t> mask;
    std::vector<std::uint8_t> patch;  // YUYV or grey
    int patchWidth = 0;
    int patchHeight = 0;
    int patchBytesPerPixel = 0;

    void Reset();
};

// Decodes the JPEG (into the cache's base picture, or with `intoFrame` straight into the
// frame) and prepares and applies its block part. The frame ends as YUYV (format 5) or
// grey (4), or empty (width and height 0) when there is no picture. False only when the
// JPEG's header cannot be read.
bool DecodeJpegWithBlockUpdate(BlockUpdateState& state, JpegDecompressor& decompressor,
                               CameraFrameCache& cache, const std::uint8_t* jpeg, std::size_t jpegCount,
                               const std::uint8_t* block, std::size_t blockCount, TZorFrame& out,
                               bool intoFrame);

// Copies the patch blocks into the picture (`pictureSize` bytes, `width` pixels a row).
// False when the state holds no mask or no patch picture, or a patch of another pixel size.
bool ApplyJpegBlockUpdate(std::uint8_t* picture, std::size_t pictureSize, int width,
                          int bytesPerPixel, const BlockUpdateState& state);
