// vantrel: the gateway. One instance per program folder; the main window runs until it is
// closed, or until SIGTERM or SIGINT, or the loss of its display, close it the same way.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main/CVantrelDlg.h"
#include "app/main/StartMutex.h"
#include "common/EventLog.h"
#include "common/EventLogMirror.h"
#include "ui/WindowCodes.h"
#include "ui/wx/WxBackend.h"
#include "ui/wx/WxToolkit.h"
#include "platform/OpenFileLimit.h"
#include "platform/StopSignals.h"
#include "platform/Text.h"

namespace {

constexpr const wchar_t* kRefusedText = L"Запрещен повторный запуск программы из этого каталога.";
constexpr const wchar_t* kRefusedCaption = L"Ошибка запуска программы";

// The run script says so when it gives the program a virtual display of its own: nobody can
// see a box there, let alone answer it.
bool OnUnseenDisplay() {
    const char* unseen = std::getenv("VANTREL_UNSEEN_DISPLAY");
    return unseen && std::string(unseen) == "1";
}

void SayRefused() { std::fprintf(stderr, "vantrel: %s\n", platform::WideToUtf8(kRefusedText).c_str()); }

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the signals then wait for the one thread that takes them.
    platform::BlockStopSignals();
    // Nobody sees the window's log there: the terminal shows it instead. Stopped last, once
    // the window has closed, so that the close's own lines are written too.
    std::unique_ptr<EventLogMirror> mirror;
    if (OnUnseenDisplay()) mirror = std::make_unique<EventLogMirror>(fileno(stderr));
    std::string why;
    if (!platform::RaiseOpenFileLimit(&why)) PrintLog(1, "Предел открытых файлов не поднят: %s.", why.c_str());
    const bool first = app::AcquireStartMutex();
    if (!first && OnUnseenDisplay()) {
        SayRefused();
        return 1;
    }
    if (!ui::wx::StartToolkit(argc, argv)) {
        // Started from a shell or a service without a desktop: say why rather than end silently.
        std::fprintf(stderr, "vantrel: no usable display (DISPLAY or WAYLAND_DISPLAY unset or not reachable); "
                             "run it under xvfb-run -a, as scripts/vantrel run does\n");
        return 1;
    }
    int status = 0;
    {
        ui::wx::WxBackend backend;
        ui::Backend* previous = ui::SetBackend(&backend);
        if (!first) {
            // The box may be on a display nobody sees.
            SayRefused();
            // Nothing has started yet: a stop signal may simply end the waiting box.
            platform::StopSignalThread stop([] { std::_Exit(0); });
            backend.MessageBox(nullptr, kRefusedText, kRefusedCaption, ui::MB_OK | ui::MB_ICONWARNING);
        } else {
            CVantrelDlg dialog;
            // Without its display the window cannot go on, but what it runs ends as on a close:
            // stream children, stream folders, client ports, [Window]. The process ends straight
            // after, without main's clean-up: the close's log lines are written out here.
            ui::wx::OnDisplayLost([&dialog, &mirror] {
                std::fprintf(stderr, "vantrel: the display has gone (its X connection ended): closing\n");
                dialog.DestroyWindow();
                if (mirror) mirror->Stop();
                return 0;
            });
            if (dialog.Create()) {
                // The poster outlives the window and drops what arrives after it has gone.
                std::shared_ptr<ui::Poster> poster = dialog.GetPoster();
                platform::StopSignalThread stop([poster] { poster->Post(CVantrelDlg::kClose); });
                backend.RunWhileOpen(dialog);
            } else {
                status = 1;
            }
            // Everything has stopped: a display lost from here on ends only the toolkit's cleanup.
            ui::wx::OnDisplayLost([status, &mirror] {
                if (mirror) mirror->Stop();
                return status;
            });
        }
        ui::SetBackend(previous);
    }
    ui::wx::StopToolkit();
    if (mirror) mirror->Stop();
    return status;
}
