/*
 * Keeps an edit field's text and caret in step with program calls and the operator's keys. Each
 * change raises EN_CHANGE to the parent only after the text already holds the new value.
 */
#include "ui/Edit.h"

#include "ui/WindowCodes.h"

namespace ui {

void Edit::SetWindowText(const std::wstring& text) {
    text_ = text;
    caret_ = 0;
    Changed(Change::Text);
    NotifyParent(EN_CHANGE);
}

bool Edit::UserType(wchar_t key) {
    if ((Entry().style & kReadOnly) != 0) return false;
    if (IsDigitsOnly() && (key < L'0' || key > L'9')) return false;
    if (caret_ > text_.size()) caret_ = text_.size();
    text_.insert(caret_, 1, key);
    ++caret_;
    Changed(Change::Text);
    NotifyParent(EN_CHANGE);
    return true;
}

void Edit::UserBackspace() {
    if ((Entry().style & kReadOnly) != 0 || caret_ == 0 || text_.empty()) return;
    if (caret_ > text_.size()) caret_ = text_.size();
    text_.erase(--caret_, 1);
    Changed(Change::Text);
    NotifyParent(EN_CHANGE);
}

// Only this setter skips Changed(Change::Text), since the toolkit already shows this text. A caret
// past the end is clamped, e.g. 9 on a 5-character text becomes 5.
void Edit::UserReplace(const std::wstring& text, std::size_t caret) {
    text_ = text;
    caret_ = caret > text_.size() ? text_.size() : caret;
    NotifyParent(EN_CHANGE);
}

}  // namespace ui
