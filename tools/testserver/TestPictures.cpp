/*
 * Draws synthetic camera pictures and encodes the difference between two of them as a block
 * update. MakePicture paints a per-camera gradient that shifts with backgroundStep and a 24-pixel
 * box that moves with boxStep. MakeBlockUpdate compares the two pictures in 8x8 blocks and packs
 * the changed blocks into a near-square patch. It encodes the patch with the caller's JpegEncoder
 * and puts a 22-byte header and a bit mask in front.
 */
#include "tools/testserver/TestPictures.h"

#include "serverlink/protocol/LittleEndian.h"
#include "tools/testserver/JpegEncoder.h"

#include <cmath>
#include <cstring>

namespace testserver {

namespace {

constexpr int kBoxSize = 24;
constexpr int kBlock = 8;

// Keeps the low eight bits, so the gradients wrap around instead of saturating.
std::uint8_t Byte(long value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

std::vector<std::uint8_t> MakePicture(int camera, long backgroundStep, long boxStep, int width, int height,
                                      bool grey) {
    if (width <= 0 || height <= 0) return {};
    const std::size_t bpp = grey ? 1 : 3;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bpp);
    // For pictures no wider than the box, travel is 1, so the modulo below never divides by zero
    // and the box stays at x 0.
    const int travel = width > kBoxSize ? width - kBoxSize : 1;
    // At width 640, travel is 616; boxStep 100 gives 800 % 616 = 184.
    const int boxX = static_cast<int>((boxStep * 8) % travel);
    // The box sits around mid-height and moves down within a quarter of the height. At height 480
    // its top runs from 228 to 228+120. The +1 keeps the divisor above zero for small heights.
    const int boxY = height / 2 - kBoxSize / 2 + static_cast<int>((boxStep * 5) % (height / 4 + 1));
    std::uint8_t* p = pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool box = x >= boxX && x < boxX + kBoxSize && y >= boxY && y < boxY + kBoxSize;
            if (grey) {
                *p++ = box ? 250 : Byte((x + y) / 3 + camera * 37 + backgroundStep * 5);
            } else if (box) {
                *p++ = 255;
                *p++ = 255;
                *p++ = 240;
            } else {
                *p++ = Byte(x * 255 / width + camera * 53 + backgroundStep * 3);
                *p++ = Byte(y * 255 / height + backgroundStep * 7);
                *p++ = Byte((x + y) / 4 + camera * 91);
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> MakeBlockUpdate(const std::vector<std::uint8_t>& base,
                                          const std::vector<std::uint8_t>& current, int width, int height,
                                          bool grey, JpegEncoder& encoder) {
    const std::size_t bpp = grey ? 1 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp;
    // The size checks come first, so only whole 8x8 grids are ever indexed.
    if (width <= 0 || height <= 0 || width % kBlock != 0 || height % kBlock != 0) return {};
    if (base.size() != rowBytes * height || current.size() != base.size()) return {};
    const int blocksPerRow = width / kBlock;
    const int blockCount = blocksPerRow * (height / kBlock);
    const std::size_t blockRowBytes = kBlock * bpp;

    // One bit per block, low bit first: block n is bit n%8 of byte n/8. At 640x480 there are 80x60
    // = 4800 blocks, so the mask is 600 bytes.
    std::vector<std::uint8_t> mask((blockCount + 7) / 8, 0);
    std::vector<int> changed;
    for (int n = 0; n < blockCount; ++n) {
        // Start of block n: its block row times 8 picture rows, plus its block column times 8
        // pixels.
        const std::size_t origin = (n / blocksPerRow) * kBlock * rowBytes + (n % blocksPerRow) * blockRowBytes;
        for (int row = 0; row < kBlock; ++row) {
            const std::size_t at = origin + row * rowBytes;
            // The first differing row marks the block, and the rest of its rows are not compared.
            if (std::memcmp(base.data() + at, current.data() + at, blockRowBytes) != 0) {
                mask[n / 8] = static_cast<std::uint8_t>(mask[n / 8] | (1u << (n % 8)));
                changed.push_back(n);
                break;
            }
        }
    }
    // Identical pictures give an empty update rather than an empty patch.
    if (changed.empty()) return {};

    // Column count is the ceiling of the square root. Ten changed blocks give 4 columns and 3
    // rows, a 32x24 patch whose two unused cells stay zero.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(changed.size()))));
    const int rows = static_cast<int>((changed.size() + columns - 1) / columns);
    const int patchWidth = columns * kBlock;
    const std::size_t patchRowBytes = static_cast<std::size_t>(patchWidth) * bpp;
    std::vector<std::uint8_t> patch(patchRowBytes * rows * kBlock, 0);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const int n = changed[i];
        const std::size_t from = (n / blocksPerRow) * kBlock * rowBytes + (n % blocksPerRow) * blockRowBytes;
        // Changed blocks are laid out in the patch in mask order, row by row.
        const std::size_t to = (i / columns) * kBlock * patchRowBytes + (i % columns) * blockRowBytes;
        for (int row = 0; row < kBlock; ++row)
            std::memcpy(patch.data() + to + row * patchRowBytes, current.data() + from + row * rowBytes,
                        blockRowBytes);
    }
    const std::vector<std::uint8_t> patchJpeg = encoder.Encode(patch, patchWidth, rows * kBlock, grey, true);
    if (patchJpeg.empty()) return {};

    // Layout: two marker bytes, then five little-endian int32 values at offsets 2, 6, 10, 14 and
    // 18 (mask length, columns, rows, width, height), then the mask and the JPEG.
    constexpr std::size_t kBlockHeader = 22;
    std::vector<std::uint8_t> out(kBlockHeader + mask.size() + patchJpeg.size());
    out[0] = 0xF3;
    out[1] = 0xC9;
    zor::WriteLE<std::int32_t>(out.data() + 2, static_cast<std::int32_t>(mask.size()));
    zor::WriteLE<std::int32_t>(out.data() + 6, columns);
    zor::WriteLE<std::int32_t>(out.data() + 10, rows);
    zor::WriteLE<std::int32_t>(out.data() + 14, width);
    zor::WriteLE<std::int32_t>(out.data() + 18, height);
    std::memcpy(out.data() + kBlockHeader, mask.data(), mask.size());
    std::memcpy(out.data() + kBlockHeader + mask.size(), patchJpeg.data(), patchJpeg.size());
    return out;
}

}  // namespace testserver
