/*
 * Implements the fixture's larger helpers for display tests: the names of the window-manager
 * parameter, starting openbox, finding a shown message box, screenshots, and the layout check. The
 * layout check first saves a picture of the dialog. It then pairs each control's widget rectangle
 * with its rectangle from the dialog table, measures each control's own text against its widget,
 * and looks for any grown control that overlaps another. Overlaps are allowed only where the table
 * rectangles already overlap.
 */
#include "DisplayFixture.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "XWindowFinder.h"
#include "tests/support/TestPaths.h"
#include "ui/Control.h"

namespace {

// The kinds whose widget shows the control's text itself; only these have their text measured
// against the widget.
bool HasOwnText(ui::ControlKind kind) {
    return kind == ui::ControlKind::Label || kind == ui::ControlKind::PushButton ||
           kind == ui::ControlKind::DefPushButton || kind == ui::ControlKind::CheckBox;
}

// Looks for an executable file of that name in each folder listed in PATH, skipping empty entries;
// an unset PATH finds nothing.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

std::string NameOf(const testing::TestParamInfo<WindowManager>& info) {
    return info.param == WindowManager::Openbox ? "Openbox" : "NoWindowManager";
}

void PrintTo(WindowManager manager, std::ostream* out) {
    *out << (manager == WindowManager::Openbox ? "openbox" : "no window manager");
}

void DisplayTest::StartWindowManager(WindowManager manager) {
    if (manager == WindowManager::None) return;
    if (!OnPath("openbox")) GTEST_SKIP() << "openbox is not installed (scripts/vantrel deps test installs it)";
    manager_ = std::make_unique<testsupport::ChildProgram>(std::vector<std::string>{"openbox", "--sm-disable"});
    // GTEST_SKIP and ASSERT here only leave this function, but gtest still sees the skip or the
    // fatal failure after SetUp and does not run the test body.
    ASSERT_TRUE(WaitFor([] { return WindowManagerRuns(); })) << "openbox does not manage the display";
}

wxWindow* DisplayTest::ShownMessageBox() {
    for (wxWindow* window : wxTopLevelWindows) {
        // A window counts only if it is a generic message dialog and is on screen, so a box that
        // is still being built is not found.
        if (dynamic_cast<wxGenericMessageDialog*>(window) && window->IsShownOnScreen()) return window;
    }
    return nullptr;
}

void DisplayTest::Screenshot(wxWindow& window, const std::string& name) {
    wxFileName::Mkdir(testsupport::ScreenshotFolder(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const wxRect area = window.GetScreenRect();
    wxBitmap picture(area.GetWidth(), area.GetHeight());
    {
        wxScreenDC screen;
        wxMemoryDC memory(picture);
        // The blit copies whatever the screen shows in the window's area, so anything lying over
        // the window also ends up in the picture.
        memory.Blit(0, 0, area.GetWidth(), area.GetHeight(), &screen, area.GetX(), area.GetY());
    }
    EXPECT_TRUE(picture.SaveFile(wxString(testsupport::ScreenshotFolder() + "/") + name + ".png", wxBITMAP_TYPE_PNG));
}

void DisplayTest::CheckAndScreenshot(ui::Dialog& dialog, const std::string& name) {
    wxWindow* window = backend_.WindowOf(dialog);
    ASSERT_NE(window, nullptr);
    Settle();
    Screenshot(*window, name);

    struct Placed {
        const ui::Control* control;
        wxRect rect;
        ui::PixelRect table;
        bool grown;
    };
    std::vector<Placed> placed;
    for (const auto& control : dialog.Controls()) {
        wxWindow* widget = backend_.WidgetOf(*control);
        ASSERT_NE(widget, nullptr);
        const ui::PixelRect table = backend_.TableRectOf(*control);
        const wxRect rect = widget->GetRect();
        placed.push_back({control.get(), rect, table, rect.GetWidth() > table.width || rect.GetHeight() > table.height});
        // Controls with no text of their own, or with an empty text, are still kept in placed for
        // the overlap check below.
        if (!HasOwnText(control->Kind()) || control->GetWindowText().empty()) continue;
        SCOPED_TRACE(wxString(control->GetWindowText()).utf8_string());
        wxClientDC dc(widget);
        dc.SetFont(widget->GetFont());
        // Measured with the widget's own font and label, across all its lines, so the extent is
        // the room the widget must give.
        const wxSize extent = dc.GetMultiLineTextExtent(widget->GetLabel());
        EXPECT_GT(extent.GetWidth(), 0);
        EXPECT_GT(extent.GetHeight(), 0);
        EXPECT_LE(extent.GetWidth(), rect.GetWidth());
        EXPECT_LE(extent.GetHeight(), rect.GetHeight());
    }
    for (const Placed& grown : placed) {
        // Group boxes are skipped on both sides of the check because they are meant to enclose
        // other controls.
        if (!grown.grown || grown.control->Kind() == ui::ControlKind::GroupBox) continue;
        for (const Placed& other : placed) {
            if (&other == &grown || other.control->Kind() == ui::ControlKind::GroupBox) continue;
            // Controls the table itself lets touch (a number label on a slider's end) may.
            if (grown.table.Overlaps(other.table)) continue;
            EXPECT_FALSE(grown.rect.Intersects(other.rect))
                << wxString(grown.control->GetWindowText()).utf8_string() << " (" << grown.control->Id() << ") runs into "
                << wxString(other.control->GetWindowText()).utf8_string() << " (" << other.control->Id() << ")";
        }
    }
}
