#pragma once
// Conversions of decoded live video frames (BGR24) into the output types of the frame
// fetch. The integer formulas are the ones the system's clients were tuned against.
#include <cstddef>
#include <cstdint>

// Packed YUYV 4:2:2, two bytes per pixel: Y, then U for even columns and V for odd ones,
// so that each pixel pair takes U from its left and V from its right pixel. `yuyv` holds
// width * height * 2 bytes.
void BgrToYuyvInteger(const std::uint8_t* bgr, int width, int height, std::uint8_t* yuyv);

// Every second byte of a YUYV picture (its luma): width * height bytes.
void YuyvToLuma(const std::uint8_t* yuyv, std::size_t pixels, std::uint8_t* luma);
