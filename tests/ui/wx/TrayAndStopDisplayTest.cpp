#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/listctrl.h>
#include <wx/taskbar.h>

#include "DisplayFixture.h"
#include "StopSignalHook.h"
#include "XWindowFinder.h"
#include "app/dialogs/DialogCameraMappings.h"
#include "app/main/CVantrelDlg.h"
#include "ui/Edit.h"
#include "clients/controller/QELController.h"
#include "common/TextHelpers.h"
#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

namespace {

using Loop = ui::wx::WxBackend::LoopKind;

std::unique_ptr<controller::QELController> NoController(interfaces::InterfaceMainView*) { return nullptr; }

const std::string kMainTitle = "Vantrel 0.9.7.3";
const std::string kAboutTitle = u8"О программе Vantrel";
const std::string kSettingsTitle = u8"Настройки сетевых подключений";

class TrayAndStop : public ManagedDisplayTest {
protected:
    void StartTrayHost() {
        trayer_ = std::make_unique<testsupport::ChildProgram>(TrayHost());
        ASSERT_TRUE(WaitFor([] { return wxTaskBarIcon::IsAvailable(); }));
    }

    void OpenMainWindow() {
        dialog_ = std::make_unique<CVantrelDlg>(NoController, AnsiToWide(folder_.Path() + "/"));
        ASSERT_TRUE(dialog_->Create());
        window_ = backend_.WindowOf(*dialog_);
        ASSERT_TRUE(WaitFor([&] { return window_->IsShownOnScreen(); }));
    }

    bool Innermost(Loop kind, const char* owner = nullptr) const {
        const auto& loops = backend_.NestedLoops();
        return !loops.empty() && loops.back().kind == kind &&
               (!owner || (loops.back().owner && std::string(loops.back().owner->ClassName()) == owner));
    }

    bool Hidden() const { return !window_->IsShown() && dialog_->TrayIconShown(); }
    bool Back() const { return window_->IsShownOnScreen() && !dialog_->TrayIconShown(); }

    // "_", then a right-click on the icon until its menu is open: the tray host embeds a new
    // icon in its own time.
    std::vector<std::function<bool()>> HideAndOpenTrayMenu() {
        return {
            [this] {
                ClickAt(Widget(*dialog_, CVantrelDlg::kHide));
                return true;
            },
            [this] { return PressPending(); },
            [this] { return Hidden(); },
            OpenTrayMenu(),
        };
    }
    std::function<bool()> OpenTrayMenu() {
        return [this, tick = 0]() mutable {
            if (Innermost(Loop::Popup)) return true;
            if (tick % 40 == 0) simulator_.MouseMove(16, 16);
            if (tick % 40 == 1) simulator_.MouseClick(wxMOUSE_BTN_RIGHT);
            ++tick;
            return false;
        };
    }
    // The last item of the open tray menu, "О программе...", or its first, "Окно программы".
    std::function<bool()> ChooseAbout() { return ChooseFromMenu(WXK_UP); }
    std::function<bool()> ChooseShow() { return ChooseFromMenu(WXK_DOWN); }
    std::function<bool()> ChooseFromMenu(int key) {
        return [this, key] {
            simulator_.Char(key);
            simulator_.Char(WXK_RETURN);
            return true;
        };
    }
    int AboutBoxes() const {
        const auto& loops = backend_.NestedLoops();
        return static_cast<int>(std::count_if(loops.begin(), loops.end(), [](const auto& loop) {
            return loop.kind == Loop::Modal && loop.owner && std::string(loop.owner->ClassName()) == "CAboutDlg";
        }));
    }
    // Once the modal dialog of that class is on the screen, it is kept in `open`.
    std::function<bool()> WaitForModal(const char* owner, ui::Dialog*& open) {
        return [this, owner, &open] {
            if (!Innermost(Loop::Modal, owner)) return false;
            open = backend_.NestedLoops().back().owner;
            return backend_.WindowOf(*open)->IsShownOnScreen();
        };
    }
    // The box or dialog stacks above the main window and, unless told, is the active one,
    // within a bound.
    std::function<bool()> InFront(const std::string& title, bool active = true) {
        return [this, title, active, tick = 0]() mutable {
            const bool inFront = StacksAbove(title, kMainTitle) && (!active || IsActive(title));
            const int ticks = 100 * testsupport::WaitScale();
            if (!inFront && ++tick == ticks) ADD_FAILURE() << title << " is not in front of the main window";
            return inFront || tick >= ticks;
        };
    }
    // A click on the button of the open dialog ends it; one that the click did not reach is
    // ended here, so that the test goes on to say so.
    std::vector<std::function<bool()>> ClickToEnd(ui::Dialog*& open, int button, const char* owner) {
        return {
            [this, &open, button] {
                ClickAt(backend_.WidgetOf(*open->GetDlgItem(button)));
                return true;
            },
            [this] { return PressPending(); },
            [this, owner, tick = 0]() mutable {
                if (!Innermost(Loop::Modal, owner)) return true;
                if (++tick < 100 * testsupport::WaitScale()) return false;
                ADD_FAILURE() << "the click in " << owner << " was not handled";
                backend_.NestedLoops().back().end();
                return true;
            },
        };
    }

    // Moves the pointer onto the widget and presses there at the next tick.
    void ClickAt(wxWindow* widget) {
        const wxRect rect = widget->GetScreenRect();
        ClickAtPoint(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 2);
    }
    void ClickAtPoint(int x, int y) {
        simulator_.MouseMove(x, y);
        pendingClick_ = true;
    }
    bool PressPending() {
        if (!pendingClick_) return true;
        pendingClick_ = false;
        simulator_.MouseClick();
        return true;
    }

    // Runs the steps in the main window's loop; a step that never comes true still ends them.
    void Run(std::vector<std::function<bool()>> steps) {
        Steps person(std::move(steps));
        EXPECT_TRUE(WaitFor([&] { return person.Done() && backend_.NestedLoops().empty(); }, 90000))
            << "step " << person.Reached();
        Settle();
    }

    testsupport::TempFolder folder_;
    std::unique_ptr<testsupport::ChildProgram> trayer_;
    std::unique_ptr<CVantrelDlg> dialog_;
    wxWindow* window_ = nullptr;
    bool pendingClick_ = false;
};

template <class T>
void Append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Hidden to the tray, the about box opened from the tray menu, the window brought back while
// it is open, by a double-click on the icon or by the menu's "Окно программы", then a click
// on its OK: the icon went with the box still running, and the window came back below the
// box, which is the active window and takes the click. A window manager that ties a box to
// its owner only when both are shown would otherwise keep the window above the box.
TEST_P(TrayAndStop, TheAboutBoxFromTheTrayMenuStaysInFrontOfTheWindowBroughtBack) {
    StartTrayHost();
    for (const bool doubleClick : {true, false}) {
        SCOPED_TRACE(doubleClick ? "double-click on the icon" : "the tray menu's window item");
        OpenMainWindow();
        ui::Dialog* about = nullptr;
        std::vector<std::function<bool()>> steps = HideAndOpenTrayMenu();
        Append(steps, {
            ChooseAbout(),
            WaitForModal("CAboutDlg", about),
            [&] {
                CheckAndScreenshot(*about, "CAboutDlgFromTray");
                // Owned by the window even while that is hidden.
                EXPECT_TRUE(IsTransientFor(kAboutTitle, kMainTitle));
                simulator_.MouseMove(16, 16);
                return true;
            },
        });
        if (doubleClick) {
            steps.push_back([this, tick = 0]() mutable {
                if (Back()) return true;
                if (tick++ % 40 == 0) simulator_.MouseDblClick();
                return false;
            });
        } else {
            Append(steps, {OpenTrayMenu(), ChooseShow(), [this] { return Back(); }});
        }
        Append(steps, {
            // Gone from the tray host too, not only from the backend's count, with the box still
            // open: the icon's window there bears the program's name.
            [tick = 0]() mutable {
                int x = 0, y = 0;
                if (!FindWindowOrigin(wxTheApp->GetAppName().ToStdString(), x, y)) return true;
                const int ticks = 100 * testsupport::WaitScale();
                if (++tick == ticks) ADD_FAILURE() << "the icon is still on the screen at " << x << "," << y;
                return tick >= ticks;
            },
            InFront(kAboutTitle),
        });
        Append(steps, ClickToEnd(about, ui::IDOK, "CAboutDlg"));
        Run(steps);
        // The icon exists exactly while the window is hidden.
        EXPECT_TRUE(Back());
        EXPECT_TRUE(dialog_->IsWindowVisible());
        EXPECT_EQ(backend_.TrayIconsShown(), 0);
        dialog_.reset();
        Settle();
    }
}

// A settings dialog opened from the window stays in front of it when the window is minimised
// and restored from a task bar, when the window's own part beside it is clicked, and when the
// window itself is raised and given the focus; a click on its button still ends it.
TEST_P(TrayAndStop, ASettingsDialogStaysInFrontOfTheWindowMinimisedAndRestored) {
    OpenMainWindow();
    ui::Dialog* settings = nullptr;
    std::vector<std::function<bool()>> steps = {
        [this] {
            ClickAt(Widget(*dialog_, CVantrelDlg::kSettings));
            return true;
        },
        [this] { return PressPending(); },
        WaitForModal("DialogConnectionsSettings", settings),
        // Without a window manager nobody gives a new window the focus: the keys go to the
        // window under the pointer.
        InFront(kSettingsTitle, Managed()),
    };
    // Nor does anything minimise a window or answer a click on it.
    if (Managed()) {
        Append(steps, {
            [] { return AskToMinimize(kMainTitle); },
            [this] { return dialog_->IsIconic(); },
            [] { return AskToActivate(kMainTitle); },
            [this] { return !dialog_->IsIconic() && window_->IsShownOnScreen(); },
            InFront(kSettingsTitle),
            // The log's left end, which the dialog in the middle of the screen leaves free.
            [&] {
                const wxRect log = Widget(*dialog_, CVantrelDlg::kLog)->GetScreenRect();
                EXPECT_LT(log.GetX() + 10, backend_.WindowOf(*settings)->GetScreenRect().GetX());
                ClickAtPoint(log.GetX() + 10, log.GetY() + log.GetHeight() / 2);
                return true;
            },
            [this] { return PressPending(); },
            InFront(kSettingsTitle),
        });
    }
    // Raised and given the focus by other means (a window manager that hands them to the
    // window itself), the window brings the dialog above it again. Without a manager the
    // focus stays where that request put it: the toolkit asks for it with the time of the
    // last input it saw, earlier than the request's.
    Append(steps, {[] { return RaiseAndFocus(kMainTitle); }, InFront(kSettingsTitle, Managed())});
    Append(steps, ClickToEnd(settings, ui::IDCANCEL, "DialogConnectionsSettings"));
    Run(steps);
    EXPECT_TRUE(dialog_->IsWindowVisible());
    dialog_->DestroyWindow();
}

// A stop request (what SIGTERM and SIGINT post) while a menu or a box is open in the main
// window's loop: they end, and the loop returns with the window closed.
TEST_P(TrayAndStop, AStopRequestEndsAnOpenTrayMenuOrMessageBoxAndTheWindowsLoop) {
    StartTrayHost();
    for (const Loop open : {Loop::Popup, Loop::MessageBox}) {
        SCOPED_TRACE(open == Loop::Popup ? "tray menu" : "message box");
        OpenMainWindow();
        int answer = -1;
        std::vector<std::function<bool()>> steps;
        if (open == Loop::Popup) {
            steps = HideAndOpenTrayMenu();
        } else {
            steps.push_back([&] {
                wxTheApp->CallAfter([&] { answer = dialog_->MessageBox(L"Текст", L"Vantrel", ui::MB_OKCANCEL); });
                return true;
            });
            steps.push_back([this] { return Innermost(Loop::MessageBox); });
        }
        // From another thread, as the stop signals' thread posts it.
        steps.push_back([this] {
            std::shared_ptr<ui::Poster> poster = dialog_->GetPoster();
            std::thread([poster] { poster->Post(CVantrelDlg::kClose); }).join();
            return true;
        });
        Steps person(steps);
        backend_.RunWhileOpen(*dialog_);
        EXPECT_TRUE(person.Done());
        EXPECT_FALSE(dialog_->IsOpen());
        EXPECT_TRUE(backend_.NestedLoops().empty());
        if (open == Loop::MessageBox) {
            EXPECT_EQ(answer, ui::IDCANCEL);
        }
        EXPECT_EQ(backend_.TrayIconsShown(), 0);
        dialog_.reset();
        Settle();
    }
}

// The tray menu stays usable while the about box it opened runs its loop: choosing the box
// again opens no second one, and a stop request then ends the box and the window's loop, with
// [Window] written.
TEST_P(TrayAndStop, ASecondAboutChoiceOpensNoSecondBoxAndAStopEndsTheBoxAndTheWindow) {
    StartTrayHost();
    OpenMainWindow();
    int mostBoxes = 0;
    std::vector<std::function<bool()>> steps = HideAndOpenTrayMenu();
    const std::vector<std::function<bool()>> rest = {
        ChooseAbout(),
        [this] {
            return Innermost(Loop::Modal, "CAboutDlg") &&
                   backend_.WindowOf(*backend_.NestedLoops().back().owner)->IsShownOnScreen();
        },
        OpenTrayMenu(),
        ChooseAbout(),
        // What the menu chose runs as it closes: a second box would have begun its loop by now.
        [&] {
            if (Innermost(Loop::Popup)) return false;
            mostBoxes = AboutBoxes();
            return true;
        },
        // SIGTERM to the process, as the run script sends it; its thread posts the close, as
        // the program's does.
        [this] {
            std::shared_ptr<ui::Poster> poster = dialog_->GetPoster();
            displaytest::OnStopSignal([poster] { poster->Post(CVantrelDlg::kClose); });
            kill(getpid(), SIGTERM);
            return true;
        },
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    Steps person(steps);
    // A step that never comes true still ends the window's loop, so that the test says so.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { dialog_->GetPoster()->Post(CVantrelDlg::kClose); });
    guard.StartOnce(static_cast<int>(testsupport::Scaled(std::chrono::milliseconds(60000)).count()));
    backend_.RunWhileOpen(*dialog_);
    guard.Stop();
    displaytest::OnStopSignal(nullptr);
    EXPECT_TRUE(person.Done()) << "step " << person.Reached();
    EXPECT_EQ(mostBoxes, 1);
    EXPECT_FALSE(dialog_->IsOpen());
    EXPECT_TRUE(backend_.NestedLoops().empty());
    EXPECT_NE(testsupport::ReadFile(folder_.File("settings.txt")).find("[Window]"), std::string::npos);
    dialog_.reset();
    // The windows that went are deleted here.
    Settle();
    EXPECT_EQ(backend_.TrayIconsShown(), 0);
}

// A click on the available camera that is selected already fills the field again.
TEST_P(TrayAndStop, AClickOnTheSelectedRowIsAClickToo) {
    const std::vector<int> available{7, 8, 9};
    CameraMappingSettings mappings{1, {}};
    DialogCameraMappings dialog(nullptr, &available, &mappings);
    RunModal(dialog, [&] {
        auto* list = dynamic_cast<wxListCtrl*>(Widget(dialog, DialogCameraMappings::kAvailableList));
        ASSERT_NE(list, nullptr);
        wxRect row;
        ASSERT_TRUE(list->GetItemRect(1, row));
        auto& field = dialog.Item<ui::Edit>(DialogCameraMappings::kOtherCamera);
        // Two clicks apart on the row, so that the second is not taken for a double-click.
        for (int click = 0; click < 2; ++click) {
            SCOPED_TRACE(click);
            field.SetWindowText(L"");
            simulator_.MouseMove(list->ClientToScreen(
                row.GetPosition() + wxPoint(row.GetWidth() * (1 + 2 * click) / 4, row.GetHeight() / 2)));
            Settle();
            simulator_.MouseClick();
            EXPECT_TRUE(WaitFor([&] { return field.GetWindowText() == L"8"; }));
        }
        dialog.EndDialog(ui::IDCANCEL);
    });
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, TrayAndStop, testing::Values(WindowManager::None, WindowManager::Openbox),
                         NameOf);

}  // namespace
