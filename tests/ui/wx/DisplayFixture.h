#pragma once
// Runs dialogs on the wx backend under a virtual display and drives them with simulated
// input, polling the event loop with a deadline.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "ui/Dialog.h"
#include "ui/wx/WxBackend.h"
#include "ui/wx/WxToolkit.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/WaitScale.h"

// Steps of a person's input, one tried at each tick of a timer: the input opens menus and
// boxes whose loops run inside handlers, where the test body cannot go on. A step says true
// when it is done; none of them lets the loop run.
class Steps : public wxTimer {
public:
    explicit Steps(std::vector<std::function<bool()>> steps) : steps_(std::move(steps)) { Start(50); }
    void Notify() override {
        if (next_ < steps_.size() && steps_[next_]()) ++next_;
    }
    bool Done() const { return next_ == steps_.size(); }
    std::size_t Reached() const { return next_; }

private:
    std::vector<std::function<bool()>> steps_;
    std::size_t next_ = 0;
};

// The window managers a display test runs under: none, where the toolkit alone stacks the
// windows, and one that stacks them by its own rules as a desktop does.
enum class WindowManager { None, Openbox };
std::string NameOf(const testing::TestParamInfo<WindowManager>& info);
void PrintTo(WindowManager manager, std::ostream* out);

class DisplayTest : public testing::Test {
protected:
    void SetUp() override { previous_ = ui::SetBackend(&backend_); }
    void TearDown() override {
        ui::SetBackend(previous_);
        EXPECT_EQ(ui::wx::AssertCount(), 0);
    }

    // Lets the event loop run until the condition holds or the deadline (times the wait scale) passes.
    static bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000) {
        const wxLongLong deadline =
            wxGetLocalTimeMillis() + testsupport::Scaled(std::chrono::milliseconds(milliseconds)).count();
        while (!condition()) {
            if (wxGetLocalTimeMillis() > deadline) return false;
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
        return true;
    }
    // Several passes of the loop, so that anything an input caused has arrived.
    static void Settle() {
        for (int i = 0; i < 20; ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
    }

    // Starts the window manager and waits until it manages the display; a test without it is
    // skipped. Before any window the test shows: a manager takes the windows mapped before it
    // only as it starts.
    void StartWindowManager(WindowManager manager);

    wxWindow* Widget(ui::Dialog& dialog, int id) { return backend_.WidgetOf(*dialog.GetDlgItem(id)); }
    // The message box the screen shows, or null.
    static wxWindow* ShownMessageBox();

    void ClickOn(wxWindow* widget, wxMouseButton button = wxMOUSE_BTN_LEFT) {
        ASSERT_NE(widget, nullptr);
        const wxRect rect = widget->GetScreenRect();
        simulator_.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 2);
        Settle();
        simulator_.MouseClick(button);
        Settle();
    }

    void TypeInto(wxWindow* widget, const char* text) {
        ClickOn(widget);
        simulator_.Text(text);
        Settle();
    }

    // Runs the dialog modally; the script drives it from inside its loop and must end it.
    int RunModal(ui::Dialog& dialog, const std::function<void()>& script) {
        wxTheApp->CallAfter([&] {
            ASSERT_TRUE(WaitFor([&] {
                wxWindow* window = backend_.WindowOf(dialog);
                return window && window->IsShownOnScreen();
            }));
            Settle();
            script();
            if (dialog.IsOpen() && !dialog.IsEnded()) {
                ADD_FAILURE() << "the script left the dialog open";
                dialog.EndDialog(ui::IDCANCEL);
            }
        });
        return dialog.DoModal();
    }

    // Saves a picture of the dialog for people to look at, and checks that every text
    // shows inside its control and that no grown control runs into another.
    void CheckAndScreenshot(ui::Dialog& dialog, const std::string& name);
    // A picture of the window as the screen shows it, in build/screenshots/<name>.png.
    void Screenshot(wxWindow& window, const std::string& name);

    ui::wx::WxBackend backend_;
    wxUIActionSimulator simulator_;

private:
    ui::Backend* previous_ = nullptr;
    // Ends after the windows of the test's own fixture.
    std::unique_ptr<testsupport::ChildProgram> manager_;
};

// A display test run under each window manager.
class ManagedDisplayTest : public DisplayTest, public testing::WithParamInterface<WindowManager> {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        StartWindowManager(GetParam());
    }
    bool Managed() const { return GetParam() != WindowManager::None; }
    // The arguments of a tray host at the top left corner of the screen, one icon high; a
    // window manager leaves a dock where it stands, undecorated.
    std::vector<std::string> TrayHost() const {
        return {"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "64",
                "--heighttype", "pixel", "--height", "32", "--SetDockType", Managed() ? "true" : "false",
                "--SetPartialStrut", "false"};
    }
};
