#include <gtest/gtest.h>

#include "ui/DialogLayout.h"

#include <iterator>
#include <vector>

namespace {

using namespace ui;

TEST(DialogLayout, GrowsOneLineTextsAndRaisesLowControlsOnTheirRow) {
    const DialogResource resource{1, L"", 300, 200, 8, L"MS Shell Dlg", 0, {
        {-1, ControlKind::Label, L"wide", 6, 30, 58, 8},           // 116 px, needs 120
        {-1, ControlKind::Label, L"wrapped", 43, 38, 341, 21},     // several lines: keeps its width
        {1, ControlKind::PushButton, L"", 263, 138, 50, 14},       // 30 px high, needs 34
        {2, ControlKind::ComboBox, L"", 84, 26, 108, 30},          // the open list's height
        {3, ControlKind::CheckBox, L"fits", 12, 12, 151, 10},
    }};
    LayoutMetrics metrics{8, 17, [](const ControlEntry& entry) { return entry.text == L"fits" ? 100 : 120; },
                          [](const ControlEntry& entry) {
                              return entry.kind == ControlKind::PushButton || entry.kind == ControlKind::ComboBox ? 34 : 0;
                          }};
    const DialogPlacement placement = LayoutDialog(resource, metrics);
    const std::vector<PixelRect>& rects = placement.controls;
    ASSERT_EQ(rects.size(), 5u);
    struct Expect { int x, y, width, height; };
    const Expect expected[] = {
        {12, 64, 120, 17}, {86, 81, 682, 45}, {526, 291, 100, 34}, {168, 55, 216, 34}, {24, 26, 302, 21},
    };
    for (std::size_t i = 0; i < rects.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rects[i].x, expected[i].x);
        EXPECT_EQ(rects[i].y, expected[i].y);
        EXPECT_EQ(rects[i].width, expected[i].width);
        EXPECT_EQ(rects[i].height, expected[i].height);
    }
    EXPECT_EQ(placement.width, 600);
    EXPECT_EQ(placement.height, 425);
}

// A drop-down list shows its widest item whole: what stands right of it moves over, the group
// boxes across its right edge stretch, and so does the dialog. Lists in one column move the
// rest by the most any of them grew; a list right of another moves on by what that one grew.
TEST(DialogLayout, WidenedListsMoveWhatStandsRightOfThem) {
    const DialogResource resource{1, L"", 300, 100, 8, L"MS Shell Dlg", 0, {
        {-1, ControlKind::GroupBox, L"left", 6, 0, 100, 60},
        {2, ControlKind::ComboBox, L"", 12, 12, 80, 30},      // 160 px, needs 220
        {4, ControlKind::Edit, L"", 110, 12, 50, 14},
        {-1, ControlKind::GroupBox, L"right", 106, 0, 150, 60},
        {3, ControlKind::ComboBox, L"", 120, 30, 40, 30},     // 80 px, needs 100
        {5, ControlKind::PushButton, L"", 170, 40, 20, 14},
        {-1, ControlKind::Label, L"", 6, 70, 40, 8},
        {7, ControlKind::ComboBox, L"", 12, 40, 80, 30},      // the first one's column, needs 180
        {-1, ControlKind::GroupBox, L"all", 2, 0, 296, 100},
        {8, ControlKind::ComboBox, L"", 150, 70, 0, 30},      // no width in the table
    }};
    LayoutMetrics metrics{8, 16,
                          [](const ControlEntry& entry) {
                              switch (entry.id) {
                                  case 2: return 220;
                                  case 3: return 100;
                                  case 7: return 180;
                                  case 8: return 50;
                                  default: return 0;
                              }
                          },
                          [](const ControlEntry&) { return 0; }};
    const DialogPlacement placement = LayoutDialog(resource, metrics);
    struct Expect { int x, width; };
    const Expect expected[] = {
        {12, 260}, {24, 220}, {280, 100}, {272, 320}, {300, 100}, {420, 40}, {12, 80}, {24, 180}, {4, 672}, {360, 50},
    };
    ASSERT_EQ(placement.controls.size(), std::size(expected));
    for (std::size_t i = 0; i < placement.controls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placement.controls[i].x, expected[i].x);
        EXPECT_EQ(placement.controls[i].width, expected[i].width);
        EXPECT_EQ(placement.controls[i].y, ToPixels(0, resource.controls[i].y, 0, 0, 8, 16).y);
    }
    EXPECT_EQ(placement.width, 680);
    EXPECT_EQ(placement.height, 200);
}

}  // namespace
