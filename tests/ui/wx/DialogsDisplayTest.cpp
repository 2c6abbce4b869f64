/*
 * Checks that starting the display keeps the C locale. It also drives three dialogs under each
 * window manager: the server list adds a typed server and saves it, the camera renumbering adds
 * cameras from typed numbers, and the about box ends as Cancel on Esc. Each dialog runs modally
 * while a script clicks and types into it from inside its loop.
 */
#include <clocale>
#include <cstring>
#include <vector>

#include <wx/textctrl.h>

#include "DisplayFixture.h"
#include "app/dialogs/CAboutDlg.h"
#include "app/dialogs/DialogCameraMappings.h"
#include "app/dialogs/DialogZorSettings.h"
#include "ui/WindowCodes.h"

namespace {

using DialogsOnDisplay = ManagedDisplayTest;
using DisplayStartUp = DisplayTest;

TEST_F(DisplayStartUp, StartUpKeepsTheCLocale) {
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    char number[32];
    // Under the C locale the decimal point is a dot, so formatting 0.5 gives a fixed text to
    // compare against.
    std::snprintf(number, sizeof number, "%.8f", 0.5);
    EXPECT_STREQ(number, "0.50000000");
}

TEST_P(DialogsOnDisplay, ServerListTypesAServerAddsItAndSaves) {
    std::vector<ServerSettingsEntry> servers;
    DialogZorSettings dialog(&servers);
    const int result = RunModal(dialog, [&] {
        CheckAndScreenshot(dialog, "DialogZorSettings");
        TypeInto(Widget(dialog, DialogZorSettings::kAddress), "127.0.0.1");
        TypeInto(Widget(dialog, DialogZorSettings::kPassword), "pw");
        ClickOn(Widget(dialog, DialogZorSettings::kAdd));
        EXPECT_TRUE(WaitFor([&] { return dialog.Working().size() == 1; }));
        ClickOn(Widget(dialog, ui::IDOK));
        EXPECT_TRUE(WaitFor([&] { return dialog.IsEnded(); }));
    });
    EXPECT_EQ(result, ui::IDOK);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].host, "127.0.0.1");
    EXPECT_EQ(servers[0].password, "pw");
    // No port was typed, yet the saved entry carries 5001.
    EXPECT_EQ(servers[0].port, 5001);
}

TEST_P(DialogsOnDisplay, CameraRenumberingAddsTwoCamerasAndSaves) {
    const std::vector<int> available{1, 2, 3};
    CameraMappingSettings mappings{1, {}};
    DialogCameraMappings dialog(nullptr, &available, &mappings);
    const int result = RunModal(dialog, [&] {
        CheckAndScreenshot(dialog, "DialogCameraMappings");
        TypeInto(Widget(dialog, DialogCameraMappings::kOtherCamera), "5");
        ClickOn(Widget(dialog, DialogCameraMappings::kAddOther));
        // The field still holds the "5" after the first Add, so this typing adds to it rather than
        // replacing it.
        TypeInto(Widget(dialog, DialogCameraMappings::kOtherCamera), "x7");
        ClickOn(Widget(dialog, DialogCameraMappings::kAddOther));
        EXPECT_TRUE(WaitFor([&] { return dialog.WorkingCameras().size() == 2; }));
        ClickOn(Widget(dialog, ui::IDOK));
        EXPECT_TRUE(WaitFor([&] { return dialog.IsEnded(); }));
    });
    EXPECT_EQ(result, ui::IDOK);
    // The field refuses the letter; the caret sits after the "5" typed before.
    EXPECT_EQ(mappings.cameras, (std::vector<int>{5, 57}));
    EXPECT_EQ(mappings.first, 1);
}

TEST_P(DialogsOnDisplay, AboutBoxClosesWithEscape) {
    CAboutDlg dialog;
    const int result = RunModal(dialog, [&] {
        CheckAndScreenshot(dialog, "CAboutDlg");
        // Without a window manager the keys go to the window under the pointer, which the
        // tests before may have left anywhere.
        const wxRect rect = backend_.WindowOf(dialog)->GetScreenRect();
        // A point a quarter of the way down the dialog's screen rectangle, so that the pointer
        // rests on the dialog itself.
        simulator_.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 4);
        Settle();
        simulator_.Char(WXK_ESCAPE);
        EXPECT_TRUE(WaitFor([&] { return dialog.IsEnded(); }));
    });
    EXPECT_EQ(result, ui::IDCANCEL);
}

// Each test of the suite runs twice, once with no window manager and once under openbox; NameOf
// gives the two names.
INSTANTIATE_TEST_SUITE_P(WindowManagers, DialogsOnDisplay,
                         testing::Values(WindowManager::None, WindowManager::Openbox), NameOf);

}  // namespace
