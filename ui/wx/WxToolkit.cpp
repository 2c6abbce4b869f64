#include "ui/wx/WxToolkit.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

// Last: Xlib's macros (Status, None, Bool, ...) would clash with wx's names.
#include <X11/Xlib.h>

namespace ui::wx {
namespace {

std::atomic<int> asserts{0};

void LogAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
               const wxString& message) {
    ++asserts;
    std::fprintf(stderr, "wx assert: %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(function.utf8_str()), static_cast<const char*>(condition.utf8_str()),
                 static_cast<const char*>(message.utf8_str()));
}

std::function<int()> displayLost;

// Xlib calls this once the connection has broken and marks the display dead, so that what the
// stop asks of the toolkit afterwards goes nowhere. Xlib would end the process if it returned
// (GTK's own handler ends it at once with 1, leaving everything the program started behind).
int DisplayLost(Display*) {
    static std::atomic<bool> stopping{false};
    int status = 1;
    if (!stopping.exchange(true) && displayLost) status = displayLost();
    std::fflush(nullptr);
    std::_Exit(status);
}

class ToolkitApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

bool StartToolkit(int& argc, char** argv) {
    wxSetAssertHandler(LogAssert);
    wxApp::SetInstance(new ToolkitApp);
    if (!wxEntryStart(argc, argv)) return false;
    // The toolkit's own error messages go to standard error: its default shows them in a modal
    // box at the next idle time or at clean-up, and one at the stop would hold the program on
    // a display nobody may see.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    std::setlocale(LC_ALL, "C");
    wxInitAllImageHandlers();
    return wxTheApp->CallOnInit();
}

void StopToolkit() {
    if (wxTheApp) wxTheApp->OnExit();
    wxEntryCleanup();
}

int AssertCount() { return asserts.load(); }

void OnDisplayLost(std::function<int()> stop) {
    displayLost = std::move(stop);
    // GTK installs its handler as it opens the display; this one takes its place.
    XSetIOErrorHandler(DisplayLost);
}

}  // namespace ui::wx
