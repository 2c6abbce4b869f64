#pragma once
// A list box (unsorted), and with check boxes per row the check list box.
#include <string>
#include <vector>

#include "ui/Control.h"

namespace ui {

class ListBox : public Control {
public:
    using Control::Control;

    int AddString(const std::wstring& text);
    int InsertString(int index, const std::wstring& text);  // -1 appends
    int DeleteString(int index);  // the count left, or -1
    void ResetContent();
    int GetCount() const { return static_cast<int>(rows_.size()); }
    std::wstring GetText(int index) const;
    int SetCurSel(int index);  // -1 clears; an index out of range clears and gives -1
    int GetCurSel() const { return current_; }

    int GetCheck(int index) const;
    int SetCheck(int index, int checked);

    // The operator picks a row (LBN_SELCHANGE) or, in a check list, flips its box
    // (CLBN_CHKCHANGE).
    void UserSelect(int index);
    void UserToggleCheck(int index);

private:
    struct Row {
        std::wstring text;
        int checked = 0;
    };
    bool Valid(int index) const { return index >= 0 && index < GetCount(); }

    std::vector<Row> rows_;
    int current_ = -1;
};

}  // namespace ui
