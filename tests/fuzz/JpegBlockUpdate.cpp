// The block part and the block update over a base picture. Input: a 2-byte length, that
// many bytes of base JPEG, then the block part. The part's views lie in its bytes, and
// every frame that comes out is exactly width x height pixels of its format, or empty.
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "serverlink/decode/JpegBlockUpdate.h"
#include "serverlink/decode/JpegDeltaBlock.h"

using fuzzcheck::Inside;
using fuzzcheck::Require;

namespace {

// Base pictures above this are not decoded here: they only cost time.
constexpr std::uint64_t kMaxBasePixels = 4u << 20;

void RequireWholeFrame(const TZorFrame& frame, const CameraFrameCache& cache) {
    if (frame.width == 0 || frame.height == 0) {
        Require(frame.data.empty() && frame.width == 0 && frame.height == 0, "no picture is an empty frame");
        return;
    }
    Require(frame.width == cache.baseWidth && frame.height == cache.baseHeight, "the frame has the base's size");
    const std::size_t pixel = frame.format == kFormatYuyv ? 2 : 1;
    Require(frame.format == (cache.baseColour ? kFormatYuyv : kFormatGrey), "YUYV for colour, grey otherwise");
    Require(frame.data.size() == std::size_t(frame.width) * std::size_t(frame.height) * pixel,
            "the frame holds exactly its pixels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 2 || size > 1u << 20) return 0;
    std::size_t jpegCount = std::size_t(input[0]) | std::size_t(input[1]) << 8;
    if (jpegCount > size - 2) jpegCount = size - 2;
    const std::vector<std::uint8_t> jpeg(input + 2, input + 2 + jpegCount);
    const std::vector<std::uint8_t> block(input + 2 + jpegCount, input + size);

    JpegDeltaBlock part;
    if (ReadJpegDeltaBlock(block.data(), block.size(), part)) {
        Require(part.maskLength > 0 && part.patchColumns > 0 && part.patchRows > 0, "a grid of at least one block");
        Require(Inside(part.mask, static_cast<std::size_t>(part.maskLength), block.data(), block.size()),
                "the mask lies in the part");
        Require(part.patch == part.mask + part.maskLength && Inside(part.patch, part.patchLength, block.data(), block.size()) &&
                    part.patch + part.patchLength == block.data() + block.size(),
                "the patch is the rest of the part");
    }

    static JpegDecompressor decompressor;
    int width = 0, height = 0, subsampling = 0;
    if (!jpeg.empty() &&
        decompressor.ReadHeader(jpeg.data(), static_cast<int>(jpeg.size()), &width, &height, &subsampling) == 0 &&
        std::uint64_t(width) * std::uint64_t(height) > kMaxBasePixels) {
        return 0;
    }
    BlockUpdateState state;
    CameraFrameCache cache;
    TZorFrame frame;
    // A block part with no base picture yet: nothing to lay it on.
    Require(DecodeJpegWithBlockUpdate(state, decompressor, cache, nullptr, 0, block.data(), block.size(), frame, false),
            "a block alone is no header failure");
    Require(frame.data.empty() && frame.width == 0, "no base, no picture");

    if (jpeg.empty()) return 0;
    const bool read = DecodeJpegWithBlockUpdate(state, decompressor, cache, jpeg.data(), jpeg.size(), block.data(),
                                                block.size(), frame, false);
    // Room for the largest picture the helper takes, one spare row included.
    const std::size_t largest = 2 * std::size_t(kMaxJpegSide) * (kMaxJpegSide + 1);
    Require(cache.basePicture.size() <= largest && state.patch.size() <= largest,
            "no buffer grown for a picture over the size limit");
    if (!read) return 0;
    RequireWholeFrame(frame, cache);
    Require(frame.width <= kMaxJpegSide && frame.height <= kMaxJpegSide, "no base over the size limit");
    const std::vector<std::uint8_t> base = cache.basePicture;
    // The next update comes without a JPEG and is laid on the same base, never on the last update.
    TZorFrame next;
    Require(DecodeJpegWithBlockUpdate(state, decompressor, cache, nullptr, 0, block.data(), block.size(), next, false),
            "an update over the base reads");
    RequireWholeFrame(next, cache);
    Require(cache.basePicture == base, "an update leaves the base picture as decoded");
    Require(next.data == frame.data, "the same update over the same base gives the same picture");
    return 0;
}
