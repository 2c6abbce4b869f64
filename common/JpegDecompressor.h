#pragma once
// Reads JPEG headers and decodes JPEG pictures into packed YUYV 4:2:2 (Y0 U Y1 V) or, for a
// greyscale JPEG, into one tightly packed 8-bit plane. Each user owns its own helper and
// uses it from one thread at a time.
#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

// Results of the helper.
constexpr int kJpegOk = 0;
constexpr int kJpegBadHeader = -750;
constexpr int kJpegOutputTooSmall = -752;
constexpr int kJpegPackFailed = -762;
constexpr int kJpegCannotDecode = -999;

// The largest width and the largest height of a picture the helper accepts. Sizes come from
// the network: a few hundred bytes of header could otherwise make every buffer sized from
// them grow to gigabytes.
constexpr int kMaxJpegSide = 8192;

class JpegDecompressor {
public:
    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // 0, or -750 when the header cannot be read or the picture is wider or taller than
    // kMaxJpegSide (the stored fields then stay as they were).
    int ReadHeaderIsColor(const std::uint8_t* jpeg, int size, int* widthOut, int* heightOut, bool* isColor);
    int ReadHeader(const std::uint8_t* jpeg, int size, int* widthOut, int* heightOut, int* subsamplingOut);

    // Decodes the picture whose width, height and subsampling are stored (by a header read or
    // by the owner). The output needs exactly what is written: width * height bytes for grey,
    // 2 * width * height for colour, with the height rounded up to even for 4:2:0.
    // 0, -752 (output too small), -762 (packing failed) or -999 (no YUYV form, a side over
    // kMaxJpegSide, or TurboJPEG cannot decode the picture as stored).
    int DecompressToYuyv(const std::uint8_t* jpeg, int size, std::uint8_t* output, unsigned int outputSize);

    const int id;
    tjhandle handle;
    // Open to the owner, who may read the header through `handle` itself and store it here.
    int width = 0;
    int height = 0;
    int subsampling = 0;
    // The plane layout handed to the packer by the last conversion; planes and steps in the
    // order Y, V, U.
    int packedWidth = 0;
    int packedHeight = 0;
    std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int steps[3] = {0, 0, 0};
    // TurboJPEG's planar output; grown to the largest picture decoded and never shrunk below.
    std::vector<std::uint8_t> planar;
    std::string text;

private:
    int Pack(std::uint8_t* output);
};

// The bytes DecompressToYuyv writes for a picture of this header, or 0 when it has no YUYV
// form here: callers size its output with it.
std::uint64_t JpegYuyvSize(int width, int height, int subsampling);
