#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DisplayFixture.h"
#include "app/dialogs/DialogConnectionsSettings.h"
#include "app/dialogs/DialogZorSettings.h"
#include "app/main/CVantrelDlg.h"
#include "clients/controller/QELController.h"
#include "common/TextHelpers.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace {

using Loop = ui::wx::WxBackend::LoopKind;

std::unique_ptr<controller::QELController> WithoutServices(interfaces::InterfaceMainView*) { return nullptr; }

class RefusalBoxOnDisplay : public DisplayTest {
protected:
    bool Innermost(Loop kind, const char* owner) const {
        const auto& loops = backend_.NestedLoops();
        return !loops.empty() && loops.back().kind == kind && loops.back().owner &&
               std::string(loops.back().owner->ClassName()) == owner;
    }
    ui::Dialog& Child() const { return *backend_.NestedLoops().back().owner; }

    // A click on a control of the open settings dialog: the pointer there, then the press.
    void Click(std::vector<std::function<bool()>>& steps, int id) {
        steps.push_back([this, id] {
            const wxRect rect = Widget(Child(), id)->GetScreenRect();
            simulator_.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 2);
            return true;
        });
        steps.push_back([this] {
            simulator_.MouseClick();
            return true;
        });
    }
    // What a person types into a field of it, after what it held.
    void Type(std::vector<std::function<bool()>>& steps, int id, const char* text, int erase = 0) {
        Click(steps, id);
        steps.push_back([this, text, erase] {
            simulator_.Char(WXK_END);
            for (int k = 0; k < erase; ++k) simulator_.Char(WXK_BACK);
            simulator_.Text(text);
            return true;
        });
    }
};

// A stop while a settings dialog shows why it refuses what was entered (a client port the
// listener cannot use, a 32nd server): the box, the dialog and the window end, nothing of the
// dialog is written, and [Window] is.
TEST_F(RefusalBoxOnDisplay, AStopEndsTheBoxTheDialogAndTheWindow) {
    std::string servers;
    for (int k = 0; k < 31; ++k) servers += "[Server" + std::to_string(k) + "]\nHost=h" + std::to_string(k) + "\nUserName=p\n";
    struct Case {
        const char* name;
        int button;
        const char* dialog;
        std::string settings;
        std::string unsaved;
    };
    const Case cases[] = {
        {"port", CVantrelDlg::kSettings, "DialogConnectionsSettings", "[QELSettings]\nPort=5005\n", "Port=100"},
        {"server", CVantrelDlg::kServers, "DialogZorSettings", servers, "extra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFolder folder;
        std::ofstream(folder.File("settings.txt")) << c.settings;
        CVantrelDlg window(WithoutServices, AnsiToWide(folder.Path() + "/"));
        ASSERT_TRUE(window.Create());
        ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(window)->IsShownOnScreen(); }));
        std::vector<std::function<bool()>> steps;
        steps.push_back([&] {
            const wxRect rect = Widget(window, c.button)->GetScreenRect();
            simulator_.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 2);
            return true;
        });
        steps.push_back([&] {
            simulator_.MouseClick();
            return true;
        });
        steps.push_back([&] {
            return Innermost(Loop::Modal, c.dialog) && backend_.WindowOf(Child())->IsShownOnScreen();
        });
        if (c.button == CVantrelDlg::kSettings) {
            Type(steps, DialogConnectionsSettings::kPort, "100", 4);
            Click(steps, ui::IDOK);
        } else {
            Type(steps, DialogZorSettings::kAddress, "extra");
            Type(steps, DialogZorSettings::kPassword, "p");
            Click(steps, DialogZorSettings::kAdd);
        }
        steps.push_back([&] { return Innermost(Loop::MessageBox, c.dialog); });
        // From another thread, as the stop signals' thread posts it.
        steps.push_back([&] {
            std::shared_ptr<ui::Poster> poster = window.GetPoster();
            std::thread([poster] { poster->Post(CVantrelDlg::kClose); }).join();
            return true;
        });
        Steps person(steps);
        // A step that never comes true still ends the window's loop, so that the test says so.
        wxTimer guard;
        guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { window.GetPoster()->Post(CVantrelDlg::kClose); });
        guard.StartOnce(static_cast<int>(testsupport::Scaled(std::chrono::milliseconds(30000)).count()));
        backend_.RunWhileOpen(window);
        guard.Stop();
        EXPECT_TRUE(person.Done()) << "step " << person.Reached();
        EXPECT_FALSE(window.IsOpen());
        EXPECT_TRUE(backend_.NestedLoops().empty());
        const std::string written = testsupport::ReadFile(folder.File("settings.txt"));
        EXPECT_NE(written.find("[Window]"), std::string::npos);
        EXPECT_EQ(written.find(c.unsaved), std::string::npos) << written;
        Settle();
    }
}

}  // namespace
