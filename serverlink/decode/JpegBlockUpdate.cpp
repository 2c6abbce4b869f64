/*
 * Decodes a JPEG into the camera's cached base picture, or straight into the frame, and then may
 * lay the changed 8x8 blocks of a block part over it. DecodeJpegWithBlockUpdate drives the path.
 * DecodePicture fills the target and the cache's size and colour. PrepareBlockUpdate parses the
 * block part through ReadJpegDeltaBlock and decodes its patch JPEG into the shared
 * BlockUpdateState. ApplyJpegBlockUpdate then copies patch blocks into the frame in mask order. A
 * block part is accepted only when its stated picture size matches the cache's base size, and the
 * state is reset on each prepare so a rejected part keeps nothing from the one before.
 */
#include "serverlink/decode/JpegBlockUpdate.h"

#include "serverlink/decode/JpegDeltaBlock.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Side of a block in pixels; both the mask bits and the patch grid count in these blocks.
constexpr int kBlock = 8;
// TurboJPEG's code of a greyscale JPEG.
constexpr int kGreySubsampling = 3;

// BadHeader aborts the whole decode, while Failed only drops the base picture, and the caller
// handles the two differently.
enum class Decoded { BadHeader, Failed, Done };

// Decodes a JPEG into `picture`, tightly packed (YUYV, or grey), resized to its size.
// The decompressor writes up to one row more for 4:2:0 at odd heights, so the picture
// first gets room for that and is cut afterwards.
Decoded DecodePicture(JpegDecompressor& decompressor, const std::uint8_t* jpeg, std::size_t count,
                      std::vector<std::uint8_t>& picture, int& width, int& height, bool& colour) {
    int subsampling = 0;
    // The upper bound keeps the cast of count to int below from wrapping.
    if (count == 0 || count > INT_MAX ||
        decompressor.ReadHeader(jpeg, static_cast<int>(count), &width, &height, &subsampling) != 0) {
        return Decoded::BadHeader;
    }
    colour = subsampling != kGreySubsampling;
    static_assert(2ull * kMaxJpegSide * (kMaxJpegSide + 1) <= UINT_MAX, "the room must fit the helper's size");
    // Example: a 640x479 colour frame first gets 2*640*480 = 614400 bytes, and is then cut to
    // 640*479*2 = 613120 bytes, or 306560 bytes for grey.
    const std::size_t room = 2 * std::size_t(width) * (std::size_t(height) + 1);
    // Capacity is noted before growing, so a failure gives back only what this call added.
    const std::size_t kept = picture.capacity();
    picture.resize(room);
    if (decompressor.DecompressToYuyv(jpeg, static_cast<int>(count), picture.data(),
                                      static_cast<unsigned>(room)) != 0) {
        // A picture that fails leaves no buffer grown for it behind.
        picture.clear();
        if (picture.capacity() > kept) picture.shrink_to_fit();
        return Decoded::Failed;
    }
    picture.resize(std::size_t(width) * std::size_t(height) * (colour ? 2 : 1));
    return Decoded::Done;
}

// Reads the block part and decodes its patch into the state; false when it is to be ignored.
bool PrepareBlockUpdate(BlockUpdateState& state, JpegDecompressor& decompressor,
                        const CameraFrameCache& cache, const std::uint8_t* bytes, std::size_t count) {
    // Cleared first, so every false return leaves an empty mask, which ApplyJpegBlockUpdate
    // rejects.
    state.Reset();
    JpegDeltaBlock block;
    if (!ReadJpegDeltaBlock(bytes, count, block)) return false;
    // A part sized for a base other than the cached one is ignored rather than laid on the wrong
    // block grid.
    if (block.width != cache.baseWidth || block.height != cache.baseHeight) return false;
    state.maskLength = block.maskLength;
    state.patchColumns = block.patchColumns;
    state.patchRows = block.patchRows;
    state.width = block.width;
    state.height = block.height;
    bool colour = false;
    if (DecodePicture(decompressor, block.patch, block.patchLength, state.patch, state.patchWidth,
                      state.patchHeight, colour) != Decoded::Done) {
        state.patch.clear();
        state.patchWidth = state.patchHeight = 0;
        return false;
    }
    state.patchBytesPerPixel = colour ? 2 : 1;
    state.mask.assign(block.mask, block.mask + block.maskLength);
    return true;
}

}  // namespace

void BlockUpdateState::Reset() { *this = BlockUpdateState(); }

bool DecodeJpegWithBlockUpdate(BlockUpdateState& state, JpegDecompressor& decompressor,
                               CameraFrameCache& cache, const std::uint8_t* jpeg, std::size_t jpegCount,
                               const std::uint8_t* block, std::size_t blockCount, TZorFrame& out,
                               bool intoFrame) {
    // With intoFrame the JPEG decodes into out.data and the cache keeps only its size and colour;
    // basePicture is left as it was.
    std::vector<std::uint8_t>& target = intoFrame ? out.data : cache.basePicture;
    // Without a JPEG, the target and the cache sizes left by earlier decodes are used as they
    // stand.
    if (jpegCount > 0) {
        int width = 0, height = 0;
        bool colour = false;
        const Decoded decoded = DecodePicture(decompressor, jpeg, jpegCount, target, width, height, colour);
        if (decoded == Decoded::BadHeader) return false;
        if (decoded == Decoded::Done) {
            cache.baseWidth = width;
            cache.baseHeight = height;
            cache.baseColour = colour ? 1 : 0;
        } else {
            // A failed decode forgets the base, so later block parts find no picture until a JPEG
            // decodes again.
            cache.baseWidth = cache.baseHeight = 0;
            target.clear();
        }
    }
    const bool hasPicture = cache.baseWidth > 0 && cache.baseHeight > 0 && !target.empty();
    // Short-circuit: the block part is parsed and its patch decoded only when there is a picture
    // to lay it on.
    const bool apply = blockCount != 0 && hasPicture &&
                       PrepareBlockUpdate(state, decompressor, cache, block, blockCount);
    if (!hasPicture) {
        out.data.clear();
        out.width = out.height = 0;
    } else {
        if (!intoFrame) out.data = cache.basePicture;
        out.width = cache.baseWidth;
        out.height = cache.baseHeight;
        out.colour = cache.baseColour;
        if (apply) {
            ApplyJpegBlockUpdate(out.data.data(), out.data.size(), cache.baseWidth,
                                 cache.baseColour ? 2 : 1, state);
        }
    }
    // Also runs on the empty path, where out.colour keeps its earlier value, so an empty frame
    // still carries a format.
    out.format = out.colour ? kFormatYuyv : kFormatGrey;
    return true;
}

bool ApplyJpegBlockUpdate(std::uint8_t* picture, std::size_t pictureSize, int width,
                          int bytesPerPixel, const BlockUpdateState& state) {
    if (state.mask.empty() || state.patch.empty() || state.patchWidth <= 0 || state.patchHeight <= 0) {
        return false;
    }
    if (bytesPerPixel != state.patchBytesPerPixel || !picture || width <= 0) return false;
    const std::size_t pixel = static_cast<std::size_t>(bytesPerPixel);
    const std::size_t pictureRow = static_cast<std::size_t>(width) * pixel;
    const std::size_t patchRow = static_cast<std::size_t>(state.patchWidth) * pixel;
    // Pictures narrower or lower than a block take no blocks.
    const std::int64_t blocksPerRow = width / kBlock;
    // Rows are limited by both the stated height and what pictureSize can hold, so writes stay
    // inside the picture buffer.
    const std::int64_t pictureRows =
        std::min<std::int64_t>(state.height, static_cast<std::int64_t>(pictureSize / pictureRow)) / kBlock;
    if (blocksPerRow == 0 || pictureRows <= 0) return true;
    const std::int64_t patchBlocks = std::int64_t(state.patchColumns) * state.patchRows;
    std::int64_t taken = 0, column = 0, row = 0;
    // Bit b of mask byte k is picture block n = 8k + b, counted left to right and then top to
    // bottom. Patch blocks are taken in the same order, filling each patch row first. Example:
    // width 64 gives 8 blocks a row, so bit 2 of byte 1 is block 10, at x 16 and y 8.
    for (std::size_t k = 0; k < state.mask.size(); ++k) {
        for (int bit = 0; bit < 8; ++bit) {
            if ((state.mask[k] & (1u << bit)) == 0) continue;
            // Stops once every patch block is used, or when the next one would lie past the
            // decoded patch; either way a partial update returns true.
            if (taken >= patchBlocks) return true;
            if ((column + 1) * kBlock > state.patchWidth || (row + 1) * kBlock > state.patchHeight) {
                return true;
            }
            const std::int64_t n = std::int64_t(k) * 8 + bit;
            const std::int64_t blockRow = n / blocksPerRow;
            // A block below the picture's last whole block row is not copied, yet its patch block
            // is still counted, which keeps later bits paired with their own patch blocks.
            if (blockRow < pictureRows) {
                const std::size_t x = static_cast<std::size_t>(n % blocksPerRow) * kBlock;
                const std::size_t y = static_cast<std::size_t>(blockRow) * kBlock;
                const std::size_t px = static_cast<std::size_t>(column) * kBlock;
                const std::size_t py = static_cast<std::size_t>(row) * kBlock;
                for (int line = 0; line < kBlock; ++line) {
                    std::memcpy(picture + (y + line) * pictureRow + x * pixel,
                                state.patch.data() + (py + line) * patchRow + px * pixel, kBlock * pixel);
                }
            }
            ++taken;
            if (++column == state.patchColumns) {
                column = 0;
                ++row;
            }
        }
    }
    return true;
}
