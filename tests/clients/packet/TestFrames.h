#pragma once
// Frames for the packet-protocol tests: JPEGs of the test server's pictures, ready for a
// frame store or a scripted archive.
#include "serverlink/decode/ZorFrame.h"
#include "tools/testserver/JpegEncoder.h"
#include "tools/testserver/TestPictures.h"

#include <cstdint>
#include <vector>

// A colour JPEG; seed picks the picture, so frames of one test differ.
inline std::vector<std::uint8_t> TestJpeg(int width, int height, int seed = 1) {
    testserver::JpegEncoder encoder;
    return encoder.Encode(testserver::MakePicture(seed, 0, 0, width, height, false), width, height, false);
}

inline TZorFrame JpegFrame(int camera, double time, int width, int height, int seed = 1) {
    TZorFrame frame;
    frame.camera = camera;
    frame.time = time;
    frame.width = width;
    frame.height = height;
    frame.format = kFormatJpeg;
    frame.colour = 1;
    frame.data = TestJpeg(width, height, seed);
    return frame;
}
