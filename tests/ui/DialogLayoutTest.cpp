#include <gtest/gtest.h>

#include "ui/DialogLayout.h"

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
    const auto rects = LayoutDialog(resource, metrics);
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
}

}  // namespace
