#pragma once
// What the dialog layer needs from a window system. One backend is current at a time: the
// wx one in the programs and the display tests, the headless one in the logic tests.
#include <string>

#include "ui/Control.h"
#include "ui/Resource.h"

namespace ui {

class Control;
class Dialog;
class TrayIcon;

class Backend {
public:
    virtual ~Backend() = default;

    // Shows the dialog (already opened by the layer: controls made, OnInitDialog run) and
    // returns when EndDialog has been called, with its result.
    virtual int RunModal(Dialog& dialog) = 0;
    virtual bool CreateModeless(Dialog& dialog) = 0;
    // The dialog's window goes (after OnDestroy).
    virtual void DestroyWindow(Dialog& dialog) = 0;
    virtual void EndModal(Dialog& dialog, int result) = 0;

    // The model changed; the window shows it again. Nothing is sent back to the dialog.
    virtual void ControlChanged(Control& control, Change change) = 0;
    virtual void CaptionChanged(Dialog& dialog) = 0;
    virtual void ShowWindow(Dialog& dialog, int command) = 0;
    virtual bool IsIconic(const Dialog& dialog) const = 0;
    // The dialogs and boxes open over the dialog's window, nested or not, come above it in
    // their order, the innermost on top with the focus.
    virtual void RaiseOwned(Dialog& dialog) = 0;

    virtual void SetTimer(Dialog& dialog, int id, unsigned milliseconds) = 0;
    virtual void KillTimer(Dialog& dialog, int id) = 0;

    // The chosen item arrives later as a command to the dialog; dismissing gives nothing.
    virtual void TrackPopupMenu(Dialog& dialog, const MenuResource& menu, Point at, unsigned flags) = 0;
    // IDOK, IDCANCEL or IDRETRY.
    virtual int MessageBox(Dialog* owner, const std::wstring& text, const std::wstring& caption,
                           unsigned type) = 0;

    // Called on any thread after a post: the GUI thread is to call
    // Dialog::DeliverPostedMessages soon.
    virtual void WakeForPosts(Dialog& dialog) = 0;
    // Where the pointer was at the last input, in screen pixels.
    virtual Point LastMessagePos() const = 0;

    // False without a tray host.
    virtual bool AddTrayIcon(TrayIcon& icon) = 0;
    virtual void RemoveTrayIcon(TrayIcon& icon) = 0;
};

Backend& CurrentBackend();
// Returns the previous one; null stands for none (dialogs then cannot open).
Backend* SetBackend(Backend* backend);

}  // namespace ui
