/*
 * Runs a dialog's life over the current backend. Opening builds one control per resource entry, a
 * poster and an empty timer list, then calls OnInitDialog; closing shuts the poster, runs
 * OnDestroy and kills the timers. DoModal opens, runs the backend's modal loop, closes and
 * destroys, while Create opens and hands the window to the backend. Every Dispatch call and every
 * model change is dropped while the dialog is not open.
 */
#include "ui/Dialog.h"

#include <algorithm>

#include "ui/Backend.h"
#include "ui/ComboBox.h"
#include "ui/DataExchange.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/Slider.h"

namespace ui {
namespace {

// ListBox and CheckListBox share the ListBox model; kinds without a case, DefPushButton among
// them, get a plain Control.
std::unique_ptr<Control> MakeControl(Dialog& owner, const ControlEntry& entry) {
    switch (entry.kind) {
        case ControlKind::CheckBox: return std::make_unique<CheckBox>(owner, entry);
        case ControlKind::Edit: return std::make_unique<Edit>(owner, entry);
        case ControlKind::ListView: return std::make_unique<ListView>(owner, entry);
        case ControlKind::ListBox:
        case ControlKind::CheckListBox: return std::make_unique<ListBox>(owner, entry);
        case ControlKind::ComboBox: return std::make_unique<ComboBox>(owner, entry);
        case ControlKind::Slider: return std::make_unique<Slider>(owner, entry);
        default: return std::make_unique<Control>(owner, entry);
    }
}

}  // namespace

Dialog::Dialog(const DialogResource& resource, Dialog* parent)
    : resource_(resource), parent_(parent), caption_(resource.caption) {}

Dialog::~Dialog() {
    if (open_) DestroyWindow();
}

// If OnInitDialog has already called EndDialog, ended_ is set and the modal loop is skipped.
int Dialog::DoModal() {
    Backend& backend = CurrentBackend();
    OpenWindow(true);
    if (!ended_) backend.RunModal(*this);
    CloseWindow();
    backend.DestroyWindow(*this);
    // What RunModal returns is not used: the result is the one EndDialog stored, or 0 if it was
    // never called.
    return result_;
}

bool Dialog::Create() {
    Backend& backend = CurrentBackend();
    OpenWindow(false);
    return backend.CreateModeless(*this);
}

void Dialog::DestroyWindow() {
    if (!open_) return;
    CloseWindow();
    CurrentBackend().DestroyWindow(*this);
}

// Every opening rebuilds the controls from the resource, so Control pointers taken during an
// earlier opening no longer refer to live controls.
void Dialog::OpenWindow(bool modal) {
    controls_.clear();
    for (const ControlEntry& entry : resource_.controls) controls_.push_back(MakeControl(*this, entry));
    caption_ = resource_.caption;
    timers_.clear();
    Backend* backend = &CurrentBackend();
    // The wake callback captures the backend current at opening, so later posts wake that backend
    // even if another has been set since.
    poster_ = std::make_shared<Poster>([backend, this] { backend->WakeForPosts(*this); });
    open_ = true;
    modal_ = modal;
    ended_ = false;
    result_ = 0;
    visible_ = true;
    // OnInitDialog runs after open_ is set, so its control changes and any EndDialog reach the
    // backend.
    OnInitDialog();
}

void Dialog::CloseWindow() {
    if (!open_) return;
    // The poster closes first: a post that arrives while the window goes is dropped.
    poster_->Close();
    // OnDestroy runs while open_ is still true, so its own calls still reach the backend.
    OnDestroy();
    for (int id : timers_) CurrentBackend().KillTimer(*this, id);
    timers_.clear();
    open_ = false;
    visible_ = false;
}

// The result is kept even while closed, which lets DoModal skip its loop after an EndDialog from
// OnInitDialog; a modeless dialog is destroyed instead of ending a loop.
void Dialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
    if (!open_) return;
    if (modal_) {
        CurrentBackend().EndModal(*this, result);
    } else {
        DestroyWindow();
    }
}

bool Dialog::UpdateData(bool saveAndValidate) {
    DataExchange exchange(*this, saveAndValidate);
    DoDataExchange(exchange);
    // The exchange has no failing path, so OnOK ends the dialog after every save.
    return true;
}

Control* Dialog::GetDlgItem(int id) const {
    // kNoId never matches, even a control whose entry carries it; otherwise the first control with
    // the id is returned.
    if (id == kNoId) return nullptr;
    for (const auto& control : controls_) {
        if (control->Id() == id) return control.get();
    }
    return nullptr;
}

// The first DefPushButton in resource order wins: with such entries 7 then 9 the result is 7, and
// with none it is IDOK.
int Dialog::DefaultCommand() const {
    for (const ControlEntry& entry : resource_.controls) {
        if (entry.kind == ControlKind::DefPushButton) return entry.id;
    }
    return IDOK;
}

void Dialog::SetWindowText(const std::wstring& caption) {
    caption_ = caption;
    if (open_) CurrentBackend().CaptionChanged(*this);
}

void Dialog::ShowWindow(int command) {
    // Visibility is tracked even while closed, though opening sets it back to true.
    visible_ = command != SW_HIDE;
    if (open_) CurrentBackend().ShowWindow(*this, command);
}

bool Dialog::IsIconic() const { return open_ && CurrentBackend().IsIconic(*this); }

void Dialog::RaiseOwnedWindows() {
    if (open_) CurrentBackend().RaiseOwned(*this);
}

void Dialog::SetTimer(int id, unsigned milliseconds) {
    if (!open_) return;
    // Each id is listed once, so a repeated SetTimer restarts it at the backend without a second
    // entry.
    if (std::find(timers_.begin(), timers_.end(), id) == timers_.end()) timers_.push_back(id);
    CurrentBackend().SetTimer(*this, id, milliseconds);
}

void Dialog::KillTimer(int id) {
    auto found = std::find(timers_.begin(), timers_.end(), id);
    if (found == timers_.end()) return;
    timers_.erase(found);
    CurrentBackend().KillTimer(*this, id);
}

void Dialog::TrackPopupMenu(const MenuResource& menu, Point at, unsigned flags) {
    if (open_) CurrentBackend().TrackPopupMenu(*this, menu, at, flags);
}

int Dialog::MessageBox(const std::wstring& text, const std::wstring& caption, unsigned type) {
    return CurrentBackend().MessageBox(open_ ? this : nullptr, text, caption, type);
}

Point Dialog::GetMessagePos() const { return CurrentBackend().LastMessagePos(); }

void Dialog::Notify(Control& control, Change change) {
    if (open_) CurrentBackend().ControlChanged(control, change);
}

void Dialog::DispatchCommand(int id, int code) {
    if (open_) OnCommand(id, code);
}

std::intptr_t Dialog::DispatchNotify(int id, int code) { return open_ ? OnNotify(id, code) : 0; }

void Dialog::DispatchContextMenu(Control* control, Point at) {
    if (open_) OnContextMenu(control, at);
}

void Dialog::DispatchTimer(int id) {
    // A tick for an id no longer listed, such as one queued before KillTimer, is dropped.
    if (open_ && std::find(timers_.begin(), timers_.end(), id) != timers_.end()) OnTimer(id);
}

void Dialog::DispatchHScroll(Control& control, int code, int position) {
    if (open_) OnHScroll(control, code, position);
}

std::intptr_t Dialog::DispatchMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    return open_ ? OnMessage(message, wParam, lParam) : 0;
}

bool Dialog::DispatchHelp() { return open_ && OnHelp(); }

void Dialog::DeliverPostedMessages() {
    if (!open_) return;
    for (const PostedMessage& posted : poster_->Take()) {
        // A handler may close the window; what was posted to it then goes with it.
        if (!open_) return;
        OnMessage(posted.message, posted.wParam, posted.lParam);
    }
}

// The default only loads the members into the controls.
bool Dialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void Dialog::OnOK() {
    if (UpdateData(true)) EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

// Only BN_CLICKED from IDOK or IDCANCEL is handled here; false marks any other command as
// unhandled.
bool Dialog::OnCommand(int id, int code) {
    if (code != BN_CLICKED) return false;
    if (id == IDOK) {
        OnOK();
        return true;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return true;
    }
    return false;
}

}  // namespace ui
