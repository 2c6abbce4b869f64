// MerovaxSettings: edits Merovax.ini in the program's own folder. Several copies may run at
// once; the later save wins.
#include <cstdio>

#include "ui/wx/WxBackend.h"
#include "ui/wx/WxToolkit.h"
#include "decodersettings/DecoderSettings.h"
#include "decodersettings/dialog/CMerovaxSettingsDlg.h"

int main(int argc, char** argv) {
    // The file is read once, before the dialog exists.
    IniFile::Instance();
    if (!ui::wx::StartToolkit(argc, argv)) {
        // An editor for the operator: on a virtual display nobody could use it, so no advice on one.
        std::fprintf(stderr, "merovax-settings: no usable display (DISPLAY or WAYLAND_DISPLAY unset or not reachable)\n");
        return 1;
    }
    {
        ui::wx::WxBackend backend;
        ui::Backend* previous = ui::SetBackend(&backend);
        CMerovaxSettingsDlg dialog(ProcessDecoderSettings());
        dialog.DoModal();
        ui::SetBackend(previous);
    }
    ui::wx::StopToolkit();
    return 0;
}
