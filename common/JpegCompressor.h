#pragma once
// Owns a TurboJPEG compression handle. It has no operation of its own: its users encode with
// tjCompress2 on `handle` into a buffer sized with tjBufSize, passing TJFLAG_NOREALLOC.
#include <turbojpeg.h>

class JpegCompressor {
public:
    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    const int id;
    tjhandle handle;
};
