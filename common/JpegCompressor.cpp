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
