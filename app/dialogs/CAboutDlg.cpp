/*
 * Describes the about box as one dialog resource that CAboutDlg's constructor passes to
 * ui::Dialog. It holds a program icon, the name, and labels on where FFmpeg comes from, where the
 * sources are and how the Debian package is installed.
 */
#include "app/dialogs/CAboutDlg.h"

#include "ui/Icons.h"
#include "ui/WindowCodes.h"

// Built once, on the first call, as a function-local static, so every about box shares one
// template and the returned reference lives as long as the program. Only the OK button has an id;
// the icon and labels use kNoId because nothing reads or changes them.
const ui::DialogResource& CAboutDlg::Template() {
    using ui::ControlKind;
    // The program's own pages are its README and source tree, and its FFmpeg is Debian's
    // package: no other maker is named, and nothing is promised that is not here.
    static const ui::DialogResource resource{100, L"О программе Vantrel", 385, 181, 8, L"MS Shell Dlg", 0, {
        {ui::kNoId, ControlKind::Icon, L"", 14, 14, 21, 20, 0, ui::kIconProgram},
        {ui::kNoId, ControlKind::Label, L"Vantrel", 43, 14, 60, 8},
        {ui::kNoId, ControlKind::Label, L"README.md", 43, 26, 60, 8},
        {ui::kNoId, ControlKind::Label,
         L"Программа использует свободное программное обеспечение FFmpeg из пакета ffmpeg "
         L"дистрибутива Debian (https://ffmpeg.org).",
         43, 38, 341, 21},
        {ui::kNoId, ControlKind::Label,
         L"В подкаталоге ffmpeg лежат программы, через которые Vantrel запускает ffmpeg из этого пакета.",
         43, 57, 337, 18},
        {ui::kNoId, ControlKind::Label,
         L"Исходные тексты программы находятся в её дереве исходных текстов (см. README.md), исходные "
         L"тексты FFmpeg дает Debian: apt-get source ffmpeg.",
         43, 77, 337, 18},
        {ui::kNoId, ControlKind::Label,
         L"Для использования клиента Pellarin в браузерах iOS, а также Internet Explorer нужен FFmpeg, "
         L"собранный по лицензии GPL; таков пакет Debian.",
         43, 98, 338, 19},
        {ui::kNoId, ControlKind::Label,
         L"Если пакет не установлен, его ставят командой apt-get install ffmpeg; другой дистрибутив "
         L"FFmpeg программе не нужен.",
         43, 117, 338, 21},
        {ui::IDOK, ControlKind::DefPushButton, L"OK", 325, 163, 60, 18},
    }};
    return resource;
}
