/*
 * Drives the connections settings dialog on the display with simulated input. A typed password and
 * Add make one user, a click on its row shows the archive box, which is then clicked, and one
 * Right key on the JPEG slider raises the quality by one. The new quality reaches the callback and
 * the dialog's working settings. After OK, the settings passed in hold the user and the last
 * quality the callback got.
 */
#include <vector>

#include <wx/listctrl.h>
#include <wx/slider.h>

#include "DisplayFixture.h"
#include "app/dialogs/DialogConnectionsSettings.h"
#include "ui/WindowCodes.h"

namespace {

using D = DialogConnectionsSettings;
using ConnectionsOnDisplay = DisplayTest;

TEST_F(ConnectionsOnDisplay, AddsAUserTakesItsArchiveRightAndStepsTheSliderOnce) {
    std::vector<BlockEntry> blocks;
    int port = 4000;
    UserSettings users;
    users.jpegQuality = 50;
    const CameraMappingSettings mappings{1, {7, 8}};
    std::vector<int> sent;
    D dialog(&blocks, &port, &users, &mappings, nullptr, [&](int quality) { sent.push_back(quality); });
    const int result = RunModal(dialog, [&] {
        CheckAndScreenshot(dialog, "DialogConnectionsSettings");
        TypeInto(Widget(dialog, D::kPassword), "pw1");
        ClickOn(Widget(dialog, D::kAddUser));
        ASSERT_TRUE(WaitFor([&] { return dialog.WorkingUsers().users.size() == 1; }));

        auto* list = static_cast<wxListCtrl*>(Widget(dialog, D::kUserList));
        wxRect row;
        ASSERT_TRUE(list->GetItemRect(0, row));
        // A point a quarter of the way across and halfway down the first row, turned into screen
        // coordinates because the simulator moves the pointer on the screen.
        const wxPoint at = list->ClientToScreen(row.GetPosition() + wxPoint(row.GetWidth() / 4, row.GetHeight() / 2));
        simulator_.MouseMove(at);
        Settle();
        simulator_.MouseClick();
        ASSERT_TRUE(WaitFor([&] { return Widget(dialog, D::kArchive)->IsShown(); }));
        ClickOn(Widget(dialog, D::kArchive));

        // One key press on the slider is one step.
        ClickOn(Widget(dialog, D::kJpegSlider));
        const int before = static_cast<wxSlider*>(Widget(dialog, D::kJpegSlider))->GetValue();
        // Cleared so that the check below looks only at what is sent after the key press, not at
        // anything the click on the slider sent.
        sent.clear();
        simulator_.Char(WXK_RIGHT);
        ASSERT_TRUE(WaitFor([&] { return !sent.empty(); }));
        Settle();
        EXPECT_EQ(sent.back(), before + 1);
        EXPECT_EQ(dialog.WorkingUsers().jpegQuality, before + 1);
        ClickOn(Widget(dialog, ui::IDOK));
        EXPECT_TRUE(WaitFor([&] { return dialog.IsEnded(); }));
    });
    EXPECT_EQ(result, ui::IDOK);
    ASSERT_EQ(users.users.size(), 1u);
    EXPECT_EQ(users.users[0].password, "pw1");
    EXPECT_EQ(users.users[0].archive, 0);
    EXPECT_EQ(users.users[0].tele, 1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(users.jpegQuality, sent.back());
}

}  // namespace
