#pragma once
// The dialog layer on wx 3.2: each open dialog gets a wxDialog built from its resource
// table, kept in step with the model, and the operator's input is fed back to the model
// with the Windows meanings (commands, notifications, scroll codes, Esc/Enter/close box).
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/Backend.h"
#include "ui/DialogLayout.h"

class wxWindow;
class wxEventLoopBase;
class wxTaskBarIcon;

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

    // A loop run inside a handler: it ends (as if dismissed) when its owner's window goes.
    enum class LoopKind { Modal, Popup, MessageBox };
    struct NestedLoop {
        LoopKind kind;
        Dialog* owner;
        std::function<void()> end;
        bool ended;
        // The dialog's or the box's window; null for a menu.
        wxWindow* window = nullptr;
    };

    // For display tests: the window of a dialog and of each of its controls, where the
    // resource table alone would have put a control, the loops running inside handlers
    // (innermost last) and how many tray icons the toolkit shows.
    wxWindow* WindowOf(const Dialog& dialog) const;
    wxWindow* WidgetOf(const Control& control) const;
    PixelRect TableRectOf(const Control& control) const;
    const std::vector<NestedLoop>& NestedLoops() const { return nested_; }
    int TrayIconsShown() const;

    int RunModal(Dialog& dialog) override;
    bool CreateModeless(Dialog& dialog) override;
    void DestroyWindow(Dialog& dialog) override;
    void EndModal(Dialog& dialog, int result) override;
    void ControlChanged(Control& control, Change change) override;
    void CaptionChanged(Dialog& dialog) override;
    void ShowWindow(Dialog& dialog, int command) override;
    bool IsIconic(const Dialog& dialog) const override;
    void RaiseOwned(Dialog& dialog) override;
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
    template <class Run>
    int RunNested(LoopKind kind, Dialog* owner, wxWindow* window, std::function<void()> end, Run run);
    // Ends, innermost first, every nested loop from index `first` on.
    void EndLoopsFrom(std::size_t first);
    // A modal dialog ended while loops ran above its own leaves its loop once it is the
    // innermost again: the toolkit only ever leaves the innermost one.
    void LeaveEndedModal();
    // Objects that went are deleted from the outermost loop, when none of their handlers can
    // be on the stack: a handler may run a nested loop in which they are taken away.
    void ScheduleReap();
    void Reap();

    std::map<const Dialog*, DialogWindow*> windows_;
    std::map<const Dialog*, std::map<int, std::unique_ptr<DialogTimer>>> timers_;
    std::map<const TrayIcon*, std::unique_ptr<TrayIconWindow>> trays_;
    std::map<const Dialog*, wxEventLoopBase*> loops_;
    std::vector<NestedLoop> nested_;
    std::vector<std::unique_ptr<wxTaskBarIcon>> retiredTrays_;
    std::vector<wxWindow*> retiredWindows_;
    bool reapScheduled_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui::wx
