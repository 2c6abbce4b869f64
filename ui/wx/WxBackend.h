#pragma once
// The dialog layer on wx 3.2: each open dialog gets a wxDialog built from its resource
// table, kept in step with the model, and the operator's input is fed back to the model
// with the Windows meanings (commands, notifications, scroll codes, Esc/Enter/close box).
#include <map>
#include <memory>
#include <vector>

#include "ui/Backend.h"
#include "ui/DialogLayout.h"

class wxWindow;
class wxEventLoopBase;

namespace ui::wx {

class DialogWindow;
class TrayIconWindow;
class DialogTimer;

class WxBackend : public Backend {
public:
    WxBackend();
    ~WxBackend() override;

    // Runs the event loop while a modeless dialog is open.
    void RunWhileOpen(Dialog& dialog);

    // For display tests: the window of a dialog and of each of its controls, and where
    // the resource table alone would have put a control.
    wxWindow* WindowOf(const Dialog& dialog) const;
    wxWindow* WidgetOf(const Control& control) const;
    PixelRect TableRectOf(const Control& control) const;

    int RunModal(Dialog& dialog) override;
    bool CreateModeless(Dialog& dialog) override;
    void DestroyWindow(Dialog& dialog) override;
    void EndModal(Dialog& dialog, int result) override;
    void ControlChanged(Control& control, Change change) override;
    void CaptionChanged(Dialog& dialog) override;
    void ShowWindow(Dialog& dialog, int command) override;
    bool IsIconic(const Dialog& dialog) const override;
    void SetTimer(Dialog& dialog, int id, unsigned milliseconds) override;
    void KillTimer(Dialog& dialog, int id) override;
    void TrackPopupMenu(Dialog& dialog, const MenuResource& menu, Point at, unsigned flags) override;
    int MessageBox(Dialog* owner, const std::wstring& text, const std::wstring& caption, unsigned type) override;
    void WakeForPosts(Dialog& dialog) override;
    Point LastMessagePos() const override;
    bool AddTrayIcon(TrayIcon& icon) override;
    void RemoveTrayIcon(TrayIcon& icon) override;

private:
    DialogWindow* Find(const Dialog& dialog) const;
    DialogWindow& Build(Dialog& dialog);

    std::map<const Dialog*, DialogWindow*> windows_;
    std::map<const Dialog*, std::map<int, std::unique_ptr<DialogTimer>>> timers_;
    std::map<const TrayIcon*, std::unique_ptr<TrayIconWindow>> trays_;
    std::map<const Dialog*, wxEventLoopBase*> loops_;
};

}  // namespace ui::wx
