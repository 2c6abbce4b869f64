#include <memory>
#include <sstream>
#include <string>

#include <wx/taskbar.h>

#include "DisplayFixture.h"
#include "app/main/CVantrelDlg.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "common/SettingsStorage.h"
#include "common/TextHelpers.h"
#include "tests/app/main/LoopbackController.h"
#include "tests/support/FreePorts.h"
#include "tests/support/TempFolder.h"
#include "tools/testserver/TestVideoServer.h"

namespace {

using MainDialogOnDisplay = ManagedDisplayTest;

// The main window with its real controller connected to a test video server of four cameras,
// then hidden to a tray host's notification area with "_" and brought back by a double-click
// on the icon.
TEST_P(MainDialogOnDisplay, ShowsTheConnectedServerAndGoesToTheTrayAndBack) {
    testsupport::ChildProgram trayer(TrayHost());
    ASSERT_TRUE(WaitFor([] { return wxTaskBarIcon::IsAvailable(); }));

    testserver::ServerOptions serverOptions;
    serverOptions.password = "server";
    testserver::TestVideoServer server(serverOptions);
    ASSERT_TRUE(server.Start());
    testsupport::TempFolder folder;
    {
        SettingsStorage storage(AnsiToWide(folder.File("settings.txt")));
        ASSERT_TRUE(storage.WriteServers({{"127.0.0.1", "server", 524288, server.Port()}}));
        const auto port = static_cast<std::uint16_t>(testsupport::FindFreePortRun(5));
        ASSERT_TRUE(storage.WriteUShort(&port, "QELSettings", "Port"));
    }
    std::ostringstream policyOutput;
    auto registry = maintest::RealRegistry();
    CVantrelDlg dialog(maintest::LoopbackController(folder.Path(), &policyOutput, registry),
                       AnsiToWide(folder.Path() + "/"));
    ASSERT_TRUE(dialog.Create());
    ASSERT_NE(dialog.Controller(), nullptr);
    wxWindow* window = backend_.WindowOf(dialog);
    ASSERT_TRUE(WaitFor([&] { return window->IsShownOnScreen(); }));
    auto& servers = dialog.Item<ui::ListView>(CVantrelDlg::kServerList);
    EXPECT_TRUE(WaitFor([&] { return servers.GetItemCount() == 1 && servers.GetItemText(0, 2) == L"Подключен (1-4)"; },
                        10000));
    // The log timer has shown the start's lines.
    EXPECT_TRUE(WaitFor([&] { return dialog.Item<ui::ListBox>(CVantrelDlg::kLog).GetCount() > 0; }));
    CheckAndScreenshot(dialog, "MainDialog");

    ClickOn(Widget(dialog, CVantrelDlg::kHide));
    EXPECT_TRUE(WaitFor([&] { return !window->IsShown() && dialog.TrayIconShown(); }));
    EXPECT_FALSE(dialog.IsWindowVisible());

    // The tray host embeds a new icon in its own time: a double-click that came too early is
    // given again.
    const auto back = [&] { return window->IsShownOnScreen() && !dialog.TrayIconShown(); };
    for (int attempt = 0; attempt < 5 && !back(); ++attempt) {
        simulator_.MouseMove(16, 16);
        Settle();
        simulator_.MouseDblClick();
        WaitFor(back, 1000);
    }
    EXPECT_TRUE(back());
    EXPECT_TRUE(dialog.IsWindowVisible());
    EXPECT_FALSE(dialog.IsIconic());

    dialog.DestroyWindow();
    registry.reset();
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, MainDialogOnDisplay,
                         testing::Values(WindowManager::None, WindowManager::Openbox), NameOf);

}  // namespace
