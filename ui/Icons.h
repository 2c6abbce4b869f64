#pragma once
// The programs' icons, drawn here rather than shipped as image files: 128 (the about box
// and the decoder settings program) and 140 (the gateway's window and tray icon).
#include <cstdint>
#include <vector>

namespace ui {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, row by row
};

constexpr int kIconProgram = 128;
constexpr int kIconGateway = 140;

// An empty image for an icon resource that does not exist.
const IconImage& GetIcon(int resource);

}  // namespace ui
