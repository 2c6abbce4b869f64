#pragma once
// The dialog base: built from its resource table, run modally or modeless, with the
// handlers a dialog overrides. Everything here runs on the GUI thread except the poster.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/Control.h"
#include "ui/Poster.h"
#include "ui/Resource.h"
#include "ui/WindowCodes.h"

namespace ui {

class DataExchange;

class Dialog {
public:
    explicit Dialog(const DialogResource& resource, Dialog* parent = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // The run-time class name; the headless driver finds the script of a modal dialog by it.
    virtual const char* ClassName() const { return "Dialog"; }

    int DoModal();
    bool Create();  // modeless
    void DestroyWindow();
    void EndDialog(int result);
    bool UpdateData(bool saveAndValidate = true);

    // The control of that id, or null.
    Control* GetDlgItem(int id) const;
    template <class T>
    T& Item(int id) const {
        T* control = dynamic_cast<T*>(GetDlgItem(id));
        if (!control) throw std::logic_error("dialog has no control of that id and kind");
        return *control;
    }
    const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }
    // The default push button's id, or IDOK when the dialog has none.
    int DefaultCommand() const;

    const DialogResource& Resource() const { return resource_; }
    Dialog* Parent() const { return parent_; }
    void SetWindowText(const std::wstring& caption);
    const std::wstring& GetWindowText() const { return caption_; }
    void SetIcon(int iconResource) { icon_ = iconResource; }
    int Icon() const { return icon_; }
    void ShowWindow(int command);
    bool IsWindowVisible() const { return visible_; }
    bool IsIconic() const;
    // What is open over this window (its dialogs and boxes) comes above it, the innermost
    // active: a window shown again must not cover the box that holds its input.
    void RaiseOwnedWindows();

    void SetTimer(int id, unsigned milliseconds);
    void KillTimer(int id);
    void TrackPopupMenu(const MenuResource& menu, Point at, unsigned flags);
    int MessageBox(const std::wstring& text, const std::wstring& caption, unsigned type);
    Point GetMessagePos() const;
    // Any thread may hold and use it, also after the dialog has gone.
    std::shared_ptr<Poster> GetPoster() const { return poster_; }

    bool IsOpen() const { return open_; }
    bool IsModal() const { return modal_; }
    bool IsEnded() const { return ended_; }
    int Result() const { return result_; }

    // Entry points for backends and the test driver: the operator's input.
    void DispatchCommand(int id, int code);
    std::intptr_t DispatchNotify(int id, int code);
    void DispatchContextMenu(Control* control, Point at);
    void DispatchTimer(int id);
    void DispatchHScroll(Control& control, int code, int position);
    std::intptr_t DispatchMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    bool DispatchHelp();
    void PressEnter() { DispatchCommand(DefaultCommand(), BN_CLICKED); }
    void PressEscape() { DispatchCommand(IDCANCEL, BN_CLICKED); }
    void DeliverPostedMessages();
    // Called by the layer when a backend opens the window: controls made, OnInitDialog run.
    void OpenWindow(bool modal);
    void CloseWindow();

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange(DataExchange&) {}
    virtual void OnOK();
    virtual void OnCancel();
    // True when handled. The base handles IDOK and IDCANCEL; an override calls it for the
    // framework's own handling.
    virtual bool OnCommand(int id, int code);
    virtual std::intptr_t OnNotify(int /*id*/, int /*code*/) { return 0; }
    virtual void OnContextMenu(Control* /*control*/, Point /*at*/) {}
    virtual void OnTimer(int /*id*/) {}
    virtual void OnHScroll(Control& /*control*/, int /*code*/, int /*position*/) {}
    virtual std::intptr_t OnMessage(unsigned /*message*/, std::uintptr_t, std::intptr_t) { return 0; }
    virtual bool OnHelp() { return false; }
    virtual void OnDestroy() {}

private:
    friend class Control;
    void Notify(Control& control, Change change);

    DialogResource resource_;
    Dialog* parent_;
    std::vector<std::unique_ptr<Control>> controls_;
    std::shared_ptr<Poster> poster_;
    std::wstring caption_;
    int icon_ = 0;
    bool visible_ = false;
    bool open_ = false;
    bool modal_ = false;
    bool ended_ = false;
    int result_ = 0;
    std::vector<int> timers_;
};

}  // namespace ui
