#pragma once
// A control of a dialog: the model that the dialog's code reads and writes. A backend
// shows it and feeds the operator's input back through the User* calls.
#include <string>

#include "ui/Resource.h"

namespace ui {

class Dialog;

// What a backend has to show again after a change of the model.
enum class Change { Text, Shown, Enabled, Checked, Items, Selection, Value };

class Control {
public:
    Control(Dialog& owner, const ControlEntry& entry);
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    int Id() const { return entry_.id; }
    ControlKind Kind() const { return entry_.kind; }
    const ControlEntry& Entry() const { return entry_; }
    Dialog& Owner() const { return owner_; }

    void ShowWindow(bool show);
    bool IsWindowVisible() const { return visible_; }
    void EnableWindow(bool enable);
    bool IsWindowEnabled() const { return enabled_; }

    virtual void SetWindowText(const std::wstring& text);
    std::wstring GetWindowText() const { return text_; }
    // While off, changes stay in the model; turning it on shows them in one go.
    void SetRedraw(bool redraw);

protected:
    void Changed(Change change);
    void NotifyParent(int code);

    std::wstring text_;

private:
    Dialog& owner_;
    ControlEntry entry_;
    bool visible_ = true;
    bool enabled_ = true;
    bool redraw_ = true;
    bool held_ = false;
};

// An automatic check box.
class CheckBox : public Control {
public:
    using Control::Control;
    int GetCheck() const { return checked_; }
    void SetCheck(int checked);
    // A click toggles the box, then the owner gets BN_CLICKED.
    void UserClick();

private:
    int checked_ = 0;
};

}  // namespace ui
