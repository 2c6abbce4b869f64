/*
 * Holds each control's text, visibility, enabled state and a check box's state; every setter
 * updates the model, then Changed passes the change to the owning dialog unless redraw is off.
 */
#include "ui/Control.h"

#include "ui/Dialog.h"

namespace ui {

Control::Control(Dialog& owner, const ControlEntry& entry) : text_(entry.text), owner_(owner), entry_(entry) {}

void Control::ShowWindow(bool show) {
    visible_ = show;
    Changed(Change::Shown);
}

void Control::EnableWindow(bool enable) {
    enabled_ = enable;
    Changed(Change::Enabled);
}

void Control::SetWindowText(const std::wstring& text) {
    text_ = text;
    Changed(Change::Text);
}

// Turning redraw back on after held changes reports one Items change, whatever kinds were held, so
// the backend redraws everything at once.
void Control::SetRedraw(bool redraw) {
    redraw_ = redraw;
    if (redraw_ && held_) {
        held_ = false;
        Changed(Change::Items);
    }
}

void Control::Changed(Change change) {
    if (redraw_) {
        owner_.Notify(*this, change);
    } else {
        held_ = true;
    }
}

void Control::NotifyParent(int code) { owner_.DispatchCommand(Id(), code); }

void CheckBox::SetCheck(int checked) {
    checked_ = checked;
    Changed(Change::Checked);
}

void CheckBox::UserClick() {
    checked_ = checked_ ? 0 : 1;
    Changed(Change::Checked);
    NotifyParent(BN_CLICKED);
}

}  // namespace ui
