/*
 * Draws the program icons in memory as 32×32 ARGB images the first time they are asked for, and
 * hands them out by resource number. Any other number gets an empty image.
 */
#include "ui/Icons.h"

#include <cmath>

namespace ui {
namespace {

constexpr int kSize = 32;

// A camera body with a lens on a rounded square; the two icons differ in their colours.
IconImage DrawCamera(std::uint32_t background, std::uint32_t body, std::uint32_t lens) {
    IconImage image;
    image.width = kSize;
    image.height = kSize;
    image.pixels.assign(kSize * kSize, 0);
    // Clamps the point into the square shrunk by the radius, then compares its distance to that
    // clamped point with r, so only the corners round off. For (0,0) the clamp gives (6,6) and
    // distance² 72 > 36, so it is outside. For (0,16) the clamp gives (6,16) and distance² 36, so
    // it is inside.
    auto inRoundedSquare = [](int x, int y) {
        const int r = 6;
        const int cx = x < r ? r : (x > kSize - 1 - r ? kSize - 1 - r : x);
        const int cy = y < r ? r : (y > kSize - 1 - r ? kSize - 1 - r : y);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            std::uint32_t colour = 0;
            if (inRoundedSquare(x, y)) colour = background;
            const bool inBody = x >= 5 && x <= 22 && y >= 10 && y <= 23;
            // The hood widens to the right: at x=23 it covers rows 14 to 19, at x=27 rows 12 to
            // 21.
            const bool inHood = x >= 23 && x <= 27 && y >= 12 + (27 - x) / 2 && y <= 21 - (27 - x) / 2;
            const bool inMount = x >= 8 && x <= 13 && y >= 7 && y <= 9;
            if (inBody || inHood || inMount) colour = body;
            // Later tests overwrite earlier ones: the lens disc goes over the body, and a small
            // centre dot in the body colour goes over the lens.
            const double dx = x - 13.5, dy = y - 16.5;
            const double distance = std::sqrt(dx * dx + dy * dy);
            if (distance <= 4.5) colour = lens;
            if (distance <= 1.6) colour = body;
            image.pixels[y * kSize + x] = colour;
        }
    }
    return image;
}

}  // namespace

const IconImage& GetIcon(int resource) {
    // Function-local statics: each image is drawn once, and the returned references stay valid for
    // the rest of the program.
    static const IconImage program = DrawCamera(0xFF2E5E8Cu, 0xFFF2F2F2u, 0xFF1B1B1Bu);
    static const IconImage gateway = DrawCamera(0xFF2F7D4Au, 0xFFF2F2F2u, 0xFF1B1B1Bu);
    static const IconImage none;
    switch (resource) {
        case kIconProgram: return program;
        case kIconGateway: return gateway;
        default: return none;
    }
}

}  // namespace ui
