#pragma once
// JPEG pictures for tests: real ones of any size within reach, and ones whose frame header
// claims a size the data does not have, as a hostile peer would send.
#include <turbojpeg.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace testsupport {

// Pixels of TurboJPEG's `format` encoded as they are.
inline std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height,
                                            int format, int subsampling, int quality) {
    tjhandle handle = tjInitCompress();
    std::vector<std::uint8_t> jpeg(tjBufSize(width, height, subsampling));
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    const int status = tjCompress2(handle, pixels.data(), width, 0, height, format, &out, &size, subsampling,
                                   quality, TJFLAG_NOREALLOC);
    tjDestroy(handle);
    if (status != 0)
        throw std::runtime_error("tjCompress2 failed");
    jpeg.resize(size);
    return jpeg;
}

// A real JPEG of one grey level: small to keep even at the largest size, and a grey one is
// made from one byte a pixel.
inline std::vector<std::uint8_t> FlatJpeg(int width, int height, int subsampling, std::uint8_t level = 128) {
    const int format = subsampling == TJSAMP_GRAY ? TJPF_GRAY : TJPF_BGR;
    const std::vector<std::uint8_t> pixels(std::size_t(width) * height * tjPixelSize[format], level);
    return EncodeJpeg(pixels, width, height, format, subsampling, 90);
}

// The same bytes with another width and height in the frame header.
inline std::vector<std::uint8_t> WithJpegSize(std::vector<std::uint8_t> jpeg, int width, int height) {
    for (std::size_t k = 2; k + 9 <= jpeg.size();) {
        if (jpeg[k] != 0xFF)
            break;
        const std::uint8_t marker = jpeg[k + 1];
        const std::size_t length = std::size_t(jpeg[k + 2]) << 8 | jpeg[k + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[k + 5] = std::uint8_t(height >> 8);
            jpeg[k + 6] = std::uint8_t(height);
            jpeg[k + 7] = std::uint8_t(width >> 8);
            jpeg[k + 8] = std::uint8_t(width);
            return jpeg;
        }
        k += 2 + length;
    }
    throw std::runtime_error("no frame header");
}

// The offset of the first segment with this marker (its 0xFF), or 0 when there is none before
// the scan.
inline std::size_t JpegSegment(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
    for (std::size_t k = 2; k + 4 <= jpeg.size() && jpeg[k] == 0xFF;) {
        if (jpeg[k + 1] == marker)
            return k;
        if (jpeg[k + 1] == 0xDA)
            break;
        k += 2 + (std::size_t(jpeg[k + 2]) << 8 | jpeg[k + 3]);
    }
    return 0;
}

struct NamedJpeg {
    const char* name;
    std::vector<std::uint8_t> jpeg;
};

// Pictures whose header TurboJPEG refuses, made from a sound `jpeg` with its tables in the
// usual order (quantisation, frame, Huffman). Several used to leave TurboJPEG's handle unable
// to read any later picture: a cut inside a segment, a side over 65500, a broken table.
inline std::vector<NamedJpeg> UnreadableJpegs(const std::vector<std::uint8_t>& jpeg) {
    std::vector<NamedJpeg> bad;
    const std::size_t quantisation = JpegSegment(jpeg, 0xDB);
    const std::size_t frame = JpegSegment(jpeg, 0xC0);
    const std::size_t huffman = JpegSegment(jpeg, 0xC4);
    if (quantisation == 0 || frame == 0 || huffman == 0)
        throw std::runtime_error("not a baseline JPEG with its tables");
    const auto cut = [&](const char* name, std::size_t length) {
        bad.push_back({name, std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(length))});
    };
    cut("cut after the first marker", 4);
    cut("cut in a table's length", quantisation + 3);
    cut("cut in a quantisation table", quantisation + 30);
    cut("cut after 100 bytes", 100);
    cut("cut in the frame header", frame + 6);
    cut("cut in a Huffman table", huffman + 12);
    cut("cut after a Huffman segment", huffman + 4 + (std::size_t(jpeg[huffman + 2]) << 8 | jpeg[huffman + 3]));
    const auto changed = [&](const char* name, std::size_t at, std::uint8_t value) {
        bad.push_back({name, jpeg});
        bad.back().jpeg[at] = value;
    };
    changed("a lossless frame", frame + 1, 0xC3);
    changed("an unknown marker", quantisation + 1, 0x01);
    changed("a quantisation table number past 3", quantisation + 4, 0x07);
    changed("a Huffman table with too many codes", huffman + 5, 0xFF);
    bad.push_back({"65501 wide", WithJpegSize(jpeg, 65501, 16)});
    bad.push_back({"65535 high", WithJpegSize(jpeg, 16, 65535)});
    return bad;
}

// A smooth picture in BGR24, so that chroma subsampling costs little and decodes compare
// closely.
inline std::vector<std::uint8_t> SmoothBgr(int width, int height) {
    std::vector<std::uint8_t> bgr(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgr[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(40 + 160 * x / width);
            p[1] = static_cast<std::uint8_t>(30 + 180 * y / height);
            p[2] = static_cast<std::uint8_t>(200 - 120 * (x + y) / (width + height));
        }
    return bgr;
}

// The smooth picture as a JPEG.
inline std::vector<std::uint8_t> MakeJpeg(int width, int height, int subsampling, int quality = 95) {
    return EncodeJpeg(SmoothBgr(width, height), width, height, TJPF_BGR, subsampling, quality);
}

// TurboJPEG's own decode into a pixel format of its own.
inline std::vector<std::uint8_t> TurboDecode(const std::vector<std::uint8_t>& jpeg, int width, int height,
                                             int format) {
    tjhandle handle = tjInitDecompress();
    std::vector<std::uint8_t> out(std::size_t(width) * height * tjPixelSize[format]);
    const int status = tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), width, 0, height, format,
                                     TJFLAG_FASTUPSAMPLE);
    tjDestroy(handle);
    if (status != 0)
        throw std::runtime_error("tjDecompress2 failed");
    return out;
}

// A real grey JPEG of level 128, `height` a multiple of 32, made without encoding it whole
// (which takes seconds at the largest size): at level 128 every block codes to the same 6 bits,
// so the coded data of a strip 32 rows high fills whole bytes and, repeated, codes the taller
// picture.
inline std::vector<std::uint8_t> TallFlatGreyJpeg(int width, int height) {
    const std::vector<std::uint8_t> strip = FlatJpeg(width, 32, TJSAMP_GRAY, 128);
    std::size_t data = 0;
    for (std::size_t k = 2; k + 4 <= strip.size() && strip[k] == 0xFF;) {
        const std::size_t length = std::size_t(strip[k + 2]) << 8 | strip[k + 3];
        if (strip[k + 1] == 0xDA) {
            data = k + 2 + length;
            break;
        }
        k += 2 + length;
    }
    if (data == 0 || height % 32 != 0 || strip.size() < data + 2)
        throw std::runtime_error("no scan to repeat");
    std::vector<std::uint8_t> jpeg(strip.begin(), strip.begin() + std::ptrdiff_t(data));
    for (int k = 0; k < height / 32; ++k)
        jpeg.insert(jpeg.end(), strip.begin() + std::ptrdiff_t(data), strip.end() - 2);
    jpeg.push_back(0xFF);
    jpeg.push_back(0xD9);
    return WithJpegSize(std::move(jpeg), width, height);
}

}  // namespace testsupport
