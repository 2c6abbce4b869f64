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
    // Width that the control's text needs on one line, box or margins included (for a
    // drop-down list: its widest item, arrow included); 0 for controls without a text of
    // their own.
    std::function<int(const ControlEntry&)> textWidth;
    // The least height at which the toolkit shows the control whole.
    std::function<int(const ControlEntry&)> minimumHeight;
};

struct DialogPlacement {
    std::vector<PixelRect> controls;  // one per control of the resource, in its order
    int width, height;                // of the client area
};

PixelRect ToPixels(int x, int y, int width, int height, int baseUnitX, int baseUnitY);

// - a one-line label or check box grows to its text's width (a taller label wraps);
// - a control lower than the toolkit's minimum takes that height, centred on its row;
// - a drop-down list's height in the table is that of its open list: the closed control
//   takes the toolkit's height at the table's top;
// - a drop-down list grows to its widest item, which it shows whole. What the table puts
//   right of it moves over by as much, the group boxes across its right edge stretch, and
//   so does the dialog, so that the list does not run into what stands beside it.
DialogPlacement LayoutDialog(const DialogResource& resource, const LayoutMetrics& metrics);

}  // namespace ui
