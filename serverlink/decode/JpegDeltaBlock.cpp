/*
 * Checks the two marker bytes and five 32-bit header fields of a block part, then points the mask
 * and patch into the caller's bytes without copying them.
 */
#include "serverlink/decode/JpegDeltaBlock.h"

#include <cstring>

namespace {

std::int32_t ReadInt(const std::uint8_t* p) {
    std::int32_t value;
    // memcpy avoids an unaligned read; the value is taken in host byte order.
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

bool ReadJpegDeltaBlock(const std::uint8_t* bytes, std::size_t count, JpegDeltaBlock& block) {
    block = JpegDeltaBlock();
    if (!bytes || count < JpegDeltaBlock::kHeaderSize || bytes[0] != 0xF3 || bytes[1] != 0xC9) {
        return false;
    }
    block.maskLength = ReadInt(bytes + 2);
    block.patchColumns = ReadInt(bytes + 6);
    block.patchRows = ReadInt(bytes + 10);
    block.width = ReadInt(bytes + 14);
    block.height = ReadInt(bytes + 18);
    // A grid without columns or rows has no block to take; sizes are summed in 64 bits.
    if (block.maskLength <= 0 || block.patchColumns <= 0 || block.patchRows <= 0) return false;
    const std::uint64_t maskEnd = JpegDeltaBlock::kHeaderSize + std::uint64_t(block.maskLength);
    if (maskEnd > count) return false;
    block.mask = bytes + JpegDeltaBlock::kHeaderSize;
    block.patch = bytes + maskEnd;
    // Everything after the mask is the patch, which may be empty; its JPEG is checked only when it
    // is decoded.
    block.patchLength = count - static_cast<std::size_t>(maskEnd);
    return true;
}
