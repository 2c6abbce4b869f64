#include "ui/wx/WxToolkit.h"

#include <atomic>
#include <clocale>
#include <cstdio>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/image.h>
#include <wx/init.h>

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

class ToolkitApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

}  // namespace

bool StartToolkit(int& argc, char** argv) {
    wxSetAssertHandler(LogAssert);
    wxApp::SetInstance(new ToolkitApp);
    if (!wxEntryStart(argc, argv)) return false;
    std::setlocale(LC_ALL, "C");
    wxInitAllImageHandlers();
    return wxTheApp->CallOnInit();
}

void StopToolkit() {
    if (wxTheApp) wxTheApp->OnExit();
    wxEntryCleanup();
}

int AssertCount() { return asserts.load(); }

}  // namespace ui::wx
