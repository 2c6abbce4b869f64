#include "common/JpegDecompressor.h"

#include "common/ImageKit.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> decompressorCount{0};

constexpr int kRowPadding = 4;

int PaddedRow(int bytes) { return (bytes + kRowPadding - 1) / kRowPadding * kRowPadding; }

// The bytes DecompressToYuyv writes for a picture, or 0 when it has no YUYV form here.
std::uint64_t WrittenSize(int width, int height, int subsampling) {
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    switch (subsampling) {
    case TJSAMP_444:
        return width % 4 == 0 ? 2 * pixels : 0;
    case TJSAMP_422:
        return 2 * pixels;
    case TJSAMP_420:
        return 2 * std::uint64_t(width) * std::uint64_t(height + height % 2);
    case TJSAMP_GRAY:
        return pixels;
    default:
        return 0;
    }
}

bool WithinLimit(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxJpegSide && height <= kMaxJpegSide;
}

// TurboJPEG reports success without a size for a stream that ends before its frame header,
// and so does a handle that a failed decode left behind.
bool ReadHeaderOn(tjhandle handle, const std::uint8_t* jpeg, int size, int* width, int* height, int* subsampling) {
    int colorspace = 0;
    *width = *height = 0;
    return tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), width, height, subsampling,
                               &colorspace) == 0 &&
           WithinLimit(*width, *height);
}

// TurboJPEG 2.1 leaves a handle whose header read failed inside a picture's markers (a side
// over 65500, a picture cut in a table) unable to read any later header ("two SOI markers"):
// one bad frame would stop every later picture the helper serves. A header that fails is
// therefore read again on a fresh handle, which replaces the old one when it reads it. A
// handle is not replaced otherwise: it keeps the tables of the pictures it has read, which
// a later abbreviated picture (a block update's patch) may need, so the same input decodes
// the same way whatever failed before it.
bool ReadPictureHeader(tjhandle& handle, const std::uint8_t* jpeg, int size, int* width, int* height,
                       int* subsampling) {
    if (handle == nullptr || jpeg == nullptr || size <= 0)
        return false;
    if (!ReadHeaderOn(handle, jpeg, size, width, height, subsampling)) {
        tjhandle fresh = tjInitDecompress();
        if (fresh == nullptr || !ReadHeaderOn(fresh, jpeg, size, width, height, subsampling)) {
            if (fresh != nullptr)
                tjDestroy(fresh);
            return false;
        }
        tjDestroy(handle);
        handle = fresh;
    }
    return true;
}

}  // namespace

JpegDecompressor::JpegDecompressor() : id(decompressorCount.fetch_add(1)), handle(tjInitDecompress()) {}

JpegDecompressor::~JpegDecompressor() {
    if (handle != nullptr)
        tjDestroy(handle);
}

int JpegDecompressor::ReadHeader(const std::uint8_t* jpeg, int size, int* widthOut, int* heightOut,
                                 int* subsamplingOut) {
    int w = 0;
    int h = 0;
    int s = 0;
    if (!ReadPictureHeader(handle, jpeg, size, &w, &h, &s))
        return kJpegBadHeader;
    width = *widthOut = w;
    height = *heightOut = h;
    subsampling = *subsamplingOut = s;
    return kJpegOk;
}

int JpegDecompressor::ReadHeaderIsColor(const std::uint8_t* jpeg, int size, int* widthOut, int* heightOut,
                                        bool* isColor) {
    int s = 0;
    const int result = ReadHeader(jpeg, size, widthOut, heightOut, &s);
    if (result == kJpegOk)
        *isColor = s != TJSAMP_GRAY;
    return result;
}

int JpegDecompressor::DecompressToYuyv(const std::uint8_t* jpeg, int size, std::uint8_t* output,
                                       unsigned int outputSize) {
    try {
        if (!WithinLimit(width, height))
            return kJpegCannotDecode;
        const std::uint64_t written = WrittenSize(width, height, subsampling);
        if (written == 0)
            return kJpegCannotDecode;
        if (output == nullptr || outputSize < written)
            return kJpegOutputTooSmall;
        // The owner may have stored the fields itself: a picture other than the one they
        // describe would be decoded past the end of the planar buffer.
        int w = 0;
        int h = 0;
        int s = 0;
        if (!ReadPictureHeader(handle, jpeg, size, &w, &h, &s) || w != width || h != height || s != subsampling)
            return kJpegCannotDecode;
        const unsigned long need = tjBufSizeYUV2(width, kRowPadding, height, subsampling);
        if (need == static_cast<unsigned long>(-1))
            return kJpegCannotDecode;
        const std::size_t kept = planar.size();
        if (kept < need)
            planar.resize(need);
        if (tjDecompressToYUV2(handle, jpeg, static_cast<unsigned long>(size), planar.data(), 0, kRowPadding, 0,
                               0) != 0) {
            // The buffer keeps the largest picture that decoded, not one that failed.
            if (planar.size() > kept) {
                planar.resize(kept);
                planar.shrink_to_fit();
            }
            return kJpegCannotDecode;
        }
        return Pack(output);
    } catch (...) {
        return kJpegCannotDecode;
    }
}

// Reads the planes where tjDecompressToYUV2 puts them for pad 4: each plane's rows are its
// tjPlaneWidth rounded up to 4 bytes, and each plane follows the whole previous one.
int JpegDecompressor::Pack(std::uint8_t* output) {
    const int lumaStep = PaddedRow(tjPlaneWidth(0, width, subsampling));
    planes[0] = planar.data();
    steps[0] = lumaStep;
    packedWidth = width;
    packedHeight = height;
    if (subsampling == TJSAMP_GRAY) {
        planes[1] = planes[2] = nullptr;
        steps[1] = steps[2] = 0;
        // Callers expect tightly packed rows.
        for (int row = 0; row < height; ++row)
            std::memcpy(output + std::size_t(row) * width, planes[0] + std::size_t(row) * lumaStep, width);
        return kJpegOk;
    }
    const int chromaStep = PaddedRow(tjPlaneWidth(1, width, subsampling));
    std::uint8_t* cb = planes[0] + std::size_t(lumaStep) * tjPlaneHeight(0, height, subsampling);
    std::uint8_t* cr = cb + std::size_t(chromaStep) * tjPlaneHeight(1, height, subsampling);
    planes[1] = cr;
    planes[2] = cb;
    steps[1] = steps[2] = chromaStep;
    int status = kImageOk;
    switch (subsampling) {
    case TJSAMP_420:
        packedHeight = height + height % 2;
        status = Yuv420PlanarToYuy2(planes, steps, output, 2 * width, ImageSize{packedWidth, packedHeight});
        break;
    case TJSAMP_422:
        status = Yuv422PlanarToYuy2(planes, steps, output, 2 * width, ImageSize{packedWidth, packedHeight});
        break;
    default:  // 4:4:4: the two chroma samples of a pair are averaged, rounded down.
        for (int row = 0; row < height; ++row) {
            const std::uint8_t* y = planes[0] + std::size_t(row) * lumaStep;
            const std::uint8_t* u = cb + std::size_t(row) * chromaStep;
            const std::uint8_t* v = cr + std::size_t(row) * chromaStep;
            std::uint8_t* out = output + std::size_t(row) * 2 * width;
            for (int j = 0; j < width / 2; ++j) {
                out[4 * j] = y[2 * j];
                out[4 * j + 1] = static_cast<std::uint8_t>((u[2 * j] + u[2 * j + 1]) >> 1);
                out[4 * j + 2] = y[2 * j + 1];
                out[4 * j + 3] = static_cast<std::uint8_t>((v[2 * j] + v[2 * j + 1]) >> 1);
            }
        }
        break;
    }
    if (status != kImageOk)
        return kJpegPackFailed;
    // The packers leave the last column of an odd width alone; a reused output would show an
    // earlier picture there. That pixel starts a pair, so it takes the chroma sample U.
    if (width % 2 != 0) {
        const int last = width - 1;
        for (int row = 0; row < packedHeight; ++row) {
            const int chromaRow = subsampling == TJSAMP_420 ? row / 2 : row;
            std::uint8_t* out = output + std::size_t(row) * 2 * width + 2 * std::size_t(last);
            out[0] = planes[0][std::size_t(row) * lumaStep + last];
            out[1] = cb[std::size_t(chromaRow) * chromaStep + last / 2];
        }
    }
    return kJpegOk;
}

std::uint64_t JpegYuyvSize(int width, int height, int subsampling) {
    return width > 0 && height > 0 ? WrittenSize(width, height, subsampling) : 0;
}
