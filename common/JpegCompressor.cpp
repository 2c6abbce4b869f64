#include "common/JpegCompressor.h"

#include <atomic>

namespace {
std::atomic<int> compressorCount{0};
}

JpegCompressor::JpegCompressor() : id(compressorCount.fetch_add(1)), handle(tjInitCompress()) {}

JpegCompressor::~JpegCompressor() {
    if (handle != nullptr)
        tjDestroy(handle);
}

bool JpegCompressor::Compress(const std::uint8_t* pixels, int width, int height, int pixelFormat, int subsampling,
                              int quality, std::vector<std::uint8_t>& out, std::size_t offset) {
    out.resize(offset);
    if (handle == nullptr || pixels == nullptr)
        return false;
    const unsigned long room = tjBufSize(width, height, subsampling);
    if (room == static_cast<unsigned long>(-1))
        return false;
    out.resize(offset + room);
    unsigned char* jpeg = out.data() + offset;
    unsigned long size = room;
    if (tjCompress2(handle, pixels, width, 0, height, pixelFormat, &jpeg, &size, subsampling, quality,
                    TJFLAG_NOREALLOC) != 0 ||
        size > room) {
        out.resize(offset);
        // A handle is not trusted after a failure inside TurboJPEG (a decompression handle is
        // left unable to read any later picture): the next picture gets a fresh one.
        tjDestroy(handle);
        handle = tjInitCompress();
        return false;
    }
    out.resize(offset + size);
    return true;
}
