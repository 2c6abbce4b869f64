#pragma once
// Conversions that the frame fetch applies to pictures before it hands them out.
#include "common/JpegCompressor.h"
#include "serverlink/decode/ZorFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A reply part holds a JPEG picture when it starts with the JPEG signature (and has at least
// 4 bytes); anything else is coded video.
bool IsJpeg(const std::uint8_t* data, std::size_t size);

// Packed YUYV 4:2:2, two bytes per pixel: Y, then U for even columns and V for odd ones,
// so that each pixel pair takes U from its left and V from its right pixel. `yuyv` holds
// width * height * 2 bytes. The integer formulas are the ones the clients were tuned to.
void BgrToYuyvInteger(const std::uint8_t* bgr, int width, int height, std::uint8_t* yuyv);

// Every second byte of a YUYV picture (its luma): `pixels` bytes.
void YuyvToLuma(const std::uint8_t* yuyv, std::size_t pixels, std::uint8_t* luma);

// A YUYV (format 5) or grey (format 4) frame becomes BGR24 (format 3); `scratch` takes the
// old buffer. Other frames stay as they are.
void ConvertToBgr(TZorFrame& frame, std::vector<std::uint8_t>& scratch);

// A BGR24 frame becomes a 4:2:0 JPEG of the quality (format 1, colour the subsampling); when
// the encoder fails it stays BGR24.
void EncodeBgrAsJpeg(JpegCompressor& compressor, int quality, TZorFrame& frame,
                     std::vector<std::uint8_t>& scratch);
