#pragma once
// Where the controls of a dialog go in pixels. Dialog units come from the dialog font; a
// control is then adjusted to what the toolkit needs, since its fonts and widgets are not
// those the tables were drawn for.
#include <functional>
#include <vector>

#include "ui/Resource.h"

namespace ui {

struct PixelRect {
    int x, y, width, height;
    bool Overlaps(const PixelRect& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
};

struct LayoutMetrics {
    int baseUnitX;  // average character width of the dialog font
    int baseUnitY;  // its character height
    // Width that the control's text needs on one line, box or margins included; 0 for
    // controls without a text of their own.
    std::function<int(const ControlEntry&)> textWidth;
    // The least height at which the toolkit shows the control whole.
    std::function<int(const ControlEntry&)> minimumHeight;
};

PixelRect ToPixels(int x, int y, int width, int height, int baseUnitX, int baseUnitY);

// One rectangle per control of the resource, in its order:
// - a one-line label or check box grows to its text's width (a taller label wraps);
// - a control lower than the toolkit's minimum takes that height, centred on its row;
// - a drop-down list's height in the table is that of its open list: the closed control
//   takes the toolkit's height at the table's top.
std::vector<PixelRect> LayoutDialog(const DialogResource& resource, const LayoutMetrics& metrics);

}  // namespace ui
