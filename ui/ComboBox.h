#pragma once
// A drop-down list: -1 stands for "no selection".
#include <string>
#include <vector>

#include "ui/Control.h"

namespace ui {

class ComboBox : public Control {
public:
    using Control::Control;

    int AddString(const std::wstring& text);
    void ResetContent();
    int GetCount() const { return static_cast<int>(items_.size()); }
    std::wstring GetLBText(int index) const;
    // An index outside the items leaves none selected and gives -1.
    int SetCurSel(int index);
    int GetCurSel() const { return current_; }

    // The operator picks an item: the owner gets CBN_SELCHANGE.
    void UserSelect(int index);

private:
    std::vector<std::wstring> items_;
    int current_ = -1;
};

}  // namespace ui
