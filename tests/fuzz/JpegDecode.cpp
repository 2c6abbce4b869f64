// The JPEG helper: a header it reads gives a picture size, a decode writes no byte past the
// output it was given, an output too small is refused before any buffer is grown, and whatever
// the input did, a sound picture after it still decodes.
#include <vector>

#include "FuzzCheck.h"
#include "common/JpegDecompressor.h"
#include "tests/support/JpegPictures.h"

using fuzzcheck::Require;

namespace {

constexpr std::uint8_t kCanary = 0xA5;
// Pictures above this are left to the header read alone: decoding them only costs time.
constexpr std::uint64_t kMaxDecodedPixels = 4u << 20;

bool Untouched(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    for (std::size_t k = from; k < bytes.size(); ++k)
        if (bytes[k] != kCanary) return false;
    return true;
}

void CheckInput(JpegDecompressor& decompressor, const std::vector<std::uint8_t>& jpeg) {
    const std::size_t size = jpeg.size();
    const int count = static_cast<int>(size);
    const int storedWidth = decompressor.width, storedHeight = decompressor.height;
    int width = 0, height = 0, subsampling = 0;
    if (decompressor.ReadHeader(jpeg.data(), count, &width, &height, &subsampling) != kJpegOk) {
        Require(decompressor.width == storedWidth && decompressor.height == storedHeight,
                "a header that cannot be read leaves the stored one");
        return;
    }
    Require(width > 0 && height > 0, "a header read gives a picture size");
    Require(width <= kMaxJpegSide && height <= kMaxJpegSide, "no picture over the size limit is taken");

    // Too small by one byte: refused, nothing written, no buffer grown for it.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    const std::size_t planarBefore = decompressor.planar.size();
    std::vector<std::uint8_t> small(64, kCanary);
    const int refused = decompressor.DecompressToYuyv(jpeg.data(), count, small.data(), 0);
    Require(refused == kJpegOutputTooSmall || refused == kJpegCannotDecode, "no room is refused");
    Require(Untouched(small, 0) && decompressor.planar.size() == planarBefore, "a refused decode touches nothing");
    if (pixels > kMaxDecodedPixels) return;

    // The room a caller gives (two bytes a pixel, one row spare), with guard bytes after it.
    const std::size_t room = static_cast<std::size_t>(2 * std::uint64_t(width) * (std::uint64_t(height) + 1));
    std::vector<std::uint8_t> output(room + 64, kCanary);
    const int result = decompressor.DecompressToYuyv(jpeg.data(), count, output.data(), static_cast<unsigned>(room));
    Require(result == kJpegOk || result == kJpegCannotDecode || result == kJpegPackFailed, "a known result");
    Require(Untouched(output, room), "no byte past the output");
    if (result == kJpegOk) {
        Require(decompressor.packedWidth == width && decompressor.packedHeight >= height &&
                    decompressor.packedHeight <= height + 1,
                "the packed picture is the header's");
    }
}

void CheckSoundPictureDecodes(JpegDecompressor& decompressor) {
    static const std::vector<std::uint8_t> sound = testsupport::MakeJpeg(64, 48, TJSAMP_420);
    static std::vector<std::uint8_t> output(64 * 48 * 2);
    int width = 0, height = 0, subsampling = 0;
    Require(decompressor.ReadHeader(sound.data(), int(sound.size()), &width, &height, &subsampling) == kJpegOk &&
                width == 64 && height == 48,
            "a sound picture's header reads after any input");
    Require(decompressor.DecompressToYuyv(sound.data(), int(sound.size()), output.data(), unsigned(output.size())) ==
                kJpegOk,
            "a sound picture decodes after any input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size > 1u << 20) return 0;
    // One helper for every input, as a camera's helper sees picture after picture.
    static JpegDecompressor decompressor;
    CheckInput(decompressor, std::vector<std::uint8_t>(input, input + size));
    CheckSoundPictureDecodes(decompressor);
    return 0;
}
