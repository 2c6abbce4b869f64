/*
 * Keeps a combo box's items and selection in the model, passing each change to the owner through
 * Changed.
 */
#include "ui/ComboBox.h"

#include "ui/WindowCodes.h"

namespace ui {

int ComboBox::AddString(const std::wstring& text) {
    items_.push_back(text);
    Changed(Change::Items);
    return GetCount() - 1;
}

void ComboBox::ResetContent() {
    items_.clear();
    current_ = -1;
    Changed(Change::Items);
}

std::wstring ComboBox::GetLBText(int index) const {
    return index >= 0 && index < GetCount() ? items_[index] : std::wstring();
}

int ComboBox::SetCurSel(int index) {
    current_ = index >= 0 && index < GetCount() ? index : -1;
    Changed(Change::Selection);
    return current_;
}

// Unlike SetCurSel, an out-of-range pick is ignored and the old selection kept; a valid pick
// reaches the owner as CBN_SELCHANGE after the model change.
void ComboBox::UserSelect(int index) {
    if (index < 0 || index >= GetCount()) return;
    current_ = index;
    Changed(Change::Selection);
    NotifyParent(CBN_SELCHANGE);
}

}  // namespace ui
