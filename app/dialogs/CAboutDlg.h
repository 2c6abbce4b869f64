#pragma once
// The about box: the program's name and its notes on FFmpeg; closed by OK, Esc or the
// close box.
#include "ui/Dialog.h"

class CAboutDlg : public ui::Dialog {
public:
    explicit CAboutDlg(ui::Dialog* parent = nullptr) : ui::Dialog(Template(), parent) {}
    const char* ClassName() const override { return "CAboutDlg"; }
    static const ui::DialogResource& Template();
};
