#include "app/dialogs/CAboutDlg.h"

#include "ui/Icons.h"
#include "ui/WindowCodes.h"

const ui::DialogResource& CAboutDlg::Template() {
    using ui::ControlKind;
    // The program's own pages are its README and source tree: no other maker is named.
    static const ui::DialogResource resource{100, L"О программе Vantrel", 385, 181, 8, L"MS Shell Dlg", 0, {
        {ui::kNoId, ControlKind::Icon, L"", 14, 14, 21, 20, 0, ui::kIconProgram},
        {ui::kNoId, ControlKind::Label, L"Vantrel", 43, 14, 60, 8},
        {ui::kNoId, ControlKind::Label, L"README.md", 43, 26, 60, 8},
        {ui::kNoId, ControlKind::Label,
         L"Некоторые поставки программы используют свободное программное обеспечение FFmpeg, "
         L"собранное по лицензии LGPL 2+ (https://ffmpeg.org).",
         43, 38, 341, 21},
        {ui::kNoId, ControlKind::Label,
         L"Программа может содержать библиотеки FFmpeg в основном каталоге и исполняемые файлы FFmpeg "
         L"в подкаталоге ffmpeg.",
         43, 57, 337, 18},
        {ui::kNoId, ControlKind::Label,
         L"Исходные тексты FFmpeg и указания по сборке его программ и библиотек, как того требует его "
         L"лицензия, даны в файле README.md и в дереве исходных текстов программы.",
         43, 77, 337, 18},
        {ui::kNoId, ControlKind::Label,
         L"Для использования клиента Pellarin в браузерах iOS, а также Internet Explorer необходимы "
         L"исполняемые файлы FFmpeg, собранные по лицензии GPL. ",
         43, 98, 338, 19},
        {ui::kNoId, ControlKind::Label,
         L"При необходимости дистрибутив FFmpeg можно загрузить с сайта проекта FFmpeg "
         L"(https://ffmpeg.org/download.html) и поместить его исполняемые файлы в подкаталог ffmpeg.",
         43, 117, 338, 21},
        {ui::IDOK, ControlKind::DefPushButton, L"OK", 325, 163, 60, 18},
    }};
    return resource;
}
