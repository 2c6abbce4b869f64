/*
 * Holds a list box's rows in a vector and its selection as one index that follows its row through
 * inserts and deletes. Program calls only record the change; the User methods also notify the
 * parent as the operator's input does.
 */
#include "ui/ListBox.h"

#include "ui/WindowCodes.h"

namespace ui {

int ListBox::AddString(const std::wstring& text) { return InsertString(-1, text); }

int ListBox::InsertString(int index, const std::wstring& text) {
    if (index < -1 || index > GetCount()) return -1;
    if (index == -1) index = GetCount();
    rows_.insert(rows_.begin() + index, Row{text, 0});
    // An insert at or above the current row moves it down one, so the same row stays selected,
    // e.g. current 2 with an insert at 1 becomes 3. With no selection (-1) nothing changes, since
    // index is at least 0 here.
    if (current_ >= index) ++current_;
    Changed(Change::Items);
    return index;
}

int ListBox::DeleteString(int index) {
    if (!Valid(index)) return -1;
    rows_.erase(rows_.begin() + index);
    // Deleting the selected row clears the selection, and deleting one above it moves the
    // selection up one.
    if (current_ == index) {
        current_ = -1;
    } else if (current_ > index) {
        --current_;
    }
    Changed(Change::Items);
    return GetCount();
}

void ListBox::ResetContent() {
    rows_.clear();
    current_ = -1;
    Changed(Change::Items);
}

std::wstring ListBox::GetText(int index) const { return Valid(index) ? rows_[index].text : std::wstring(); }

int ListBox::SetCurSel(int index) {
    current_ = Valid(index) ? index : -1;
    Changed(Change::Selection);
    // Returns 0 when cleared with -1, the new index when it is valid, and -1 when it is out of
    // range, which also clears the selection.
    return index == -1 ? 0 : current_;
}

int ListBox::GetCheck(int index) const { return Valid(index) ? rows_[index].checked : -1; }

int ListBox::SetCheck(int index, int checked) {
    if (!Valid(index)) return -1;
    rows_[index].checked = checked;
    Changed(Change::Checked);
    return 0;
}

void ListBox::UserSelect(int index) {
    if (!Valid(index)) return;
    current_ = index;
    Changed(Change::Selection);
    NotifyParent(LBN_SELCHANGE);
}

void ListBox::UserToggleCheck(int index) {
    // A disabled check list ignores the click and sends no CLBN_CHKCHANGE.
    if (!Valid(index) || !IsWindowEnabled()) return;
    rows_[index].checked = rows_[index].checked ? 0 : 1;
    Changed(Change::Checked);
    NotifyParent(CLBN_CHKCHANGE);
}

}  // namespace ui
