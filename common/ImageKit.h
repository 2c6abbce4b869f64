#pragma once
// Conversions and bilinear resizing of 8-bit pictures in memory: planar YUV to packed YUYV
// 4:2:2, resizing of YUYV pictures and of 8-bit planes, and YUYV/BGR24/grey conversions.
// Every picture the system shows to a client passes through here, once per frame per stream,
// so the results are bit-exact to one fixed arithmetic whatever the CPU, and fast.
#include <cstdint>
#include <vector>

struct ImageSize {
    int width;
    int height;
};

struct ImagePoint {
    int x;
    int y;
};

// Statuses of the packers and of the resize calls: 0 done, positive warnings, negative errors.
constexpr int kImageOk = 0;
constexpr int kImageNothingToDo = 1;        // a width or height is 0
constexpr int kImageWarning = 48;           // odd YUYV width, or a destination cut to the resize spec's
constexpr int kImageSizeError = -6;         // a size too small or negative, or 2^31 bytes reached
constexpr int kImageNullPointer = -8;
constexpr int kImageOffsetOutside = -11;    // destination offset outside the resize spec's destination
constexpr int kImageWrongSpec = -17;        // the spec area holds no resize spec of this family
constexpr int kImageBadInterpolation = -22;
constexpr int kImageBadChannels = -53;
constexpr int kImageBadBorder = -225;
constexpr int kImageOddOffset = -227;       // odd destination x on a YUYV picture
constexpr int kImageNotImplemented = -9999;

// Interpolation kinds of the size queries; only linear is carried through to a resize.
constexpr int kInterpolationNearest = 1;
constexpr int kInterpolationLinear = 2;
constexpr int kInterpolationCubic = 6;
constexpr int kInterpolationSuper = 8;
constexpr int kInterpolationLanczos = 16;

// Border types of the resize calls.
constexpr int kBorderReplicate = 1;
constexpr int kBorderInMemory = 6;

// Planes and steps are in the order Y, V, U. The 4:2:0 packer writes floor(height / 2) pairs
// of rows sharing one chroma row; an odd last row or column is not written.
int Yuv420PlanarToYuy2(const std::uint8_t* const planes[3], const int steps[3], std::uint8_t* destination,
                       int destinationStep, ImageSize size);
int Yuv422PlanarToYuy2(const std::uint8_t* const planes[3], const int steps[3], std::uint8_t* destination,
                       int destinationStep, ImageSize size);

// The four-call resize pattern: size query, initialisation of the resize spec (the block of
// column and row tables a resize runs from, in an area the caller provides), work-size query,
// resize. Sizes reported include 64 bytes so the resize spec and the work area can sit on a
// 64-byte boundary.
int YuyvResizeGetSize(ImageSize source, ImageSize destination, int interpolation, int antialiasing,
                      int* specSize, int* initSize);
int YuyvResizeInit(ImageSize source, ImageSize destination, std::uint8_t* spec);
int YuyvResizeGetBufferSize(const std::uint8_t* spec, ImageSize destination, int* workSize);
int YuyvResizeLinear(const std::uint8_t* source, int sourceStep, std::uint8_t* destination, int destinationStep,
                     ImagePoint destinationOffset, ImageSize destinationSize, int borderType,
                     const std::uint8_t* borderValue, const std::uint8_t* spec, std::uint8_t* work);

int GrayResizeGetSize(ImageSize source, ImageSize destination, int interpolation, int antialiasing,
                      int* specSize, int* initSize);
int GrayResizeInit(ImageSize source, ImageSize destination, std::uint8_t* spec);
int GrayResizeGetBufferSize(const std::uint8_t* spec, ImageSize destination, int channels, int* workSize);
int GrayResizeLinear(const std::uint8_t* source, int sourceStep, std::uint8_t* destination, int destinationStep,
                     ImagePoint destinationOffset, ImageSize destinationSize, int borderType,
                     const std::uint8_t* borderValue, const std::uint8_t* spec, std::uint8_t* work);

// The whole pattern on tightly packed pictures; the caller keeps the resize spec and work buffers
// from one call to the next, so repeated resizes of one size allocate nothing. Any status but 0
// (warnings included) gives false, as does a source shorter than srcW * srcH * bytes per pixel.
bool ResizeYuyv(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& destination, int srcW,
                int srcH, int dstW, int dstH, std::vector<std::uint8_t>& specBuffer,
                std::vector<std::uint8_t>& workBuffer);
bool ResizeGray(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& destination, int srcW,
                int srcH, int dstW, int dstH, std::vector<std::uint8_t>& specBuffer,
                std::vector<std::uint8_t>& workBuffer);

// No checks: the caller sizes the destination (3 * width * height bytes for BGR24).
void GrayToBgr(const std::uint8_t* source, std::uint8_t* destination, int width, int height);
// An odd last pixel of a row is not converted.
void YuyvToBgr(const std::uint8_t* source, std::uint8_t* destination, int width, int height);
void ColorToGray(const std::uint8_t* source, std::uint8_t* destination, int width, int height);
