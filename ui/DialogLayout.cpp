#include "ui/DialogLayout.h"

#include <algorithm>

namespace ui {
namespace {

int Scale(int value, int base, int divisor) {
    // MulDiv rounds to the nearest.
    const long long product = static_cast<long long>(value) * base;
    return static_cast<int>((product + (product >= 0 ? divisor / 2 : -divisor / 2)) / divisor);
}

bool IsOneLineText(const ControlEntry& entry, int pixelHeight, int baseUnitY) {
    if (entry.kind == ControlKind::CheckBox) return true;
    // A label's rectangle holds more than one line once it is two font heights tall.
    return entry.kind == ControlKind::Label && pixelHeight < 2 * baseUnitY;
}

}  // namespace

PixelRect ToPixels(int x, int y, int width, int height, int baseUnitX, int baseUnitY) {
    return PixelRect{Scale(x, baseUnitX, 4), Scale(y, baseUnitY, 8), Scale(width, baseUnitX, 4),
                     Scale(height, baseUnitY, 8)};
}

std::vector<PixelRect> LayoutDialog(const DialogResource& resource, const LayoutMetrics& metrics) {
    std::vector<PixelRect> rects;
    rects.reserve(resource.controls.size());
    for (const ControlEntry& entry : resource.controls) {
        PixelRect rect = ToPixels(entry.x, entry.y, entry.width, entry.height, metrics.baseUnitX, metrics.baseUnitY);
        if (IsOneLineText(entry, rect.height, metrics.baseUnitY) && metrics.textWidth) {
            rect.width = std::max(rect.width, metrics.textWidth(entry));
        }
        const int minimum = metrics.minimumHeight ? metrics.minimumHeight(entry) : 0;
        if (entry.kind == ControlKind::ComboBox && minimum > 0) {
            rect.height = minimum;
        } else if (rect.height < minimum) {
            rect.y -= (minimum - rect.height) / 2;
            rect.height = minimum;
        }
        rects.push_back(rect);
    }
    return rects;
}

}  // namespace ui
