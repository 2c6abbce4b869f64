/*
 * Builds inputs for the frame-fetch tests. MakeJpeg encodes a gradient picture with TurboJPEG.
 * MakeBlockUpdate packs two lead bytes, a header of little-endian 32-bit integers, the mask bytes
 * and a colour JPEG patch into one buffer, using MakeJpeg for the patch at eight pixels per block
 * side.
 */
#include "TestPictures.h"

#include <turbojpeg.h>

#include <stdexcept>

std::vector<std::uint8_t> MakeJpeg(int width, int height, bool colour, int quality) {
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* p = &bgr[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
            // Pixels are BGR: blue rises with x and green with y, four per pixel, wrapping after
            // 64 pixels, and red stays at 128.
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 4);
            p[2] = static_cast<std::uint8_t>(128);
        }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 lets TurboJPEG use width times 3; the library allocates the output, which is
    // freed with tjFree whether or not encoding failed.
    const int failed = tjCompress2(handle, bgr.data(), width, 0, height, TJPF_BGR, &out, &size,
                                   colour ? TJSAMP_420 : TJSAMP_GRAY, quality, 0);
    std::vector<std::uint8_t> jpeg;
    if (!failed) jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    if (failed) throw std::runtime_error("the test picture cannot be encoded");
    return jpeg;
}

namespace {

void PutInt(std::vector<std::uint8_t>& out, std::int32_t value) {
    // Low byte first, so 258 gives 02 01 00 00 and -1 gives FF FF FF FF.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> MakeBlockUpdate(int width, int height, const std::vector<std::uint8_t>& mask,
                                          int columns, int rows) {
    std::vector<std::uint8_t> block = {0xF3, 0xC9};
    PutInt(block, static_cast<std::int32_t>(mask.size()));
    PutInt(block, columns);
    PutInt(block, rows);
    PutInt(block, width);
    PutInt(block, height);
    block.insert(block.end(), mask.begin(), mask.end());
    // The patch is columns*8 by rows*8 pixels, one 8x8 block per cell, in colour.
    const auto patch = MakeJpeg(columns * 8, rows * 8, true);
    block.insert(block.end(), patch.begin(), patch.end());
    return block;
}
