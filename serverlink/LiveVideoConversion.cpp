/*
 * Fixed-point conversions with 13 fractional bits: each weighted sum is shifted right by 13, which
 * divides it by 8192 and truncates.
 */
#include "serverlink/LiveVideoConversion.h"

void BgrToYuyvInteger(const std::uint8_t* bgr, int width, int height, std::uint8_t* yuyv) {
    if (width <= 0 || height <= 0) return;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int b = bgr[0];
            const int g = bgr[1];
            const int r = bgr[2];
            bgr += 3;
            yuyv[0] = static_cast<std::uint8_t>((4130 * g + 2104 * r + 802 * b + 135168) >> 13);
            // For example, a black pixel gives Y = 135168 >> 13 = 16 and a chroma byte of 1052672
            // >> 13 = 128.
            if ((x & 1) == 0)
                yuyv[1] = static_cast<std::uint8_t>((3598 * b - 2384 * g - 1214 * r + 1052672) >> 13);
            else
                yuyv[1] = static_cast<std::uint8_t>((3598 * r - 3013 * g - 585 * b + 1052672) >> 13);
            yuyv += 2;
        }
    }
}

void YuyvToLuma(const std::uint8_t* yuyv, std::size_t pixels, std::uint8_t* luma) {
    // Y sits at each even offset.
    for (std::size_t i = 0; i < pixels; ++i) luma[i] = yuyv[2 * i];
}
