#include "ui/DialogLayout.h"

#include <algorithm>

namespace ui {
namespace {

int Scale(int value, int base, int divisor) {
    // MulDiv rounds to the nearest.
    const long long product = static_cast<long long>(value) * base;
    return static_cast<int>((product + (product >= 0 ? divisor / 2 : -divisor / 2)) / divisor);
}

bool GrowsToText(const ControlEntry& entry, int pixelHeight, int baseUnitY) {
    if (entry.kind == ControlKind::CheckBox || entry.kind == ControlKind::ComboBox) return true;
    // A label's rectangle holds more than one line once it is two font heights tall.
    return entry.kind == ControlKind::Label && pixelHeight < 2 * baseUnitY;
}

// A drop-down list wider than the table made it, in the table's pixels.
struct WidenedList {
    int left, right, grown;
};

// How far what the table puts at x moves right: as much as the lists that end at or left of
// x grew, each of them moved on by the lists left of it in turn.
int ShiftAt(int x, const std::vector<WidenedList>& lists) {
    int shift = 0;
    for (const WidenedList& list : lists) {
        if (list.right <= x) shift = std::max(shift, ShiftAt(list.left, lists) + list.grown);
    }
    return shift;
}

}  // namespace

PixelRect ToPixels(int x, int y, int width, int height, int baseUnitX, int baseUnitY) {
    return PixelRect{Scale(x, baseUnitX, 4), Scale(y, baseUnitY, 8), Scale(width, baseUnitX, 4),
                     Scale(height, baseUnitY, 8)};
}

DialogPlacement LayoutDialog(const DialogResource& resource, const LayoutMetrics& metrics) {
    std::vector<PixelRect> tables;
    DialogPlacement placement{{}, 0, 0};
    std::vector<WidenedList> lists;
    for (const ControlEntry& entry : resource.controls) {
        const PixelRect table =
            ToPixels(entry.x, entry.y, entry.width, entry.height, metrics.baseUnitX, metrics.baseUnitY);
        PixelRect rect = table;
        if (GrowsToText(entry, rect.height, metrics.baseUnitY) && metrics.textWidth) {
            rect.width = std::max(rect.width, metrics.textWidth(entry));
        }
        // A list of no width in the table would stand left of itself.
        if (entry.kind == ControlKind::ComboBox && rect.width > table.width && table.width > 0) {
            lists.push_back({table.x, table.x + table.width, rect.width - table.width});
        }
        const int minimum = metrics.minimumHeight ? metrics.minimumHeight(entry) : 0;
        if (entry.kind == ControlKind::ComboBox && minimum > 0) {
            rect.height = minimum;
        } else if (rect.height < minimum) {
            rect.y -= (minimum - rect.height) / 2;
            rect.height = minimum;
        }
        tables.push_back(table);
        placement.controls.push_back(rect);
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const PixelRect& table = tables[i];
        PixelRect& rect = placement.controls[i];
        const int shift = ShiftAt(table.x, lists);
        if (resource.controls[i].kind == ControlKind::GroupBox) {
            rect.width += ShiftAt(table.x + table.width, lists) - shift;
        }
        rect.x += shift;
    }
    const PixelRect size = ToPixels(0, 0, resource.width, resource.height, metrics.baseUnitX, metrics.baseUnitY);
    placement.width = size.width + ShiftAt(size.width, lists);
    placement.height = size.height;
    return placement;
}

}  // namespace ui
