#pragma once
// A list view in report view: rows of texts with item data and a selection.
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Control.h"

namespace ui {

class ListView : public Control {
public:
    struct Column {
        std::wstring heading;
        int format;
        int width;
    };

    using Control::Control;

    int InsertColumn(int column, const std::wstring& heading, int format, int width);
    int GetColumnCount() const { return static_cast<int>(columns_.size()); }
    const Column& GetColumn(int column) const { return columns_.at(column); }
    void SetExtendedStyle(unsigned style);
    unsigned GetExtendedStyle() const { return extendedStyle_; }

    int GetItemCount() const { return static_cast<int>(rows_.size()); }
    // An index past the end appends, as on Windows; a negative one fails with -1.
    int InsertItem(int item, const std::wstring& text);
    bool SetItemText(int item, int subItem, const std::wstring& text);
    std::wstring GetItemText(int item, int subItem) const;
    bool SetItemData(int item, std::uintptr_t data);
    std::uintptr_t GetItemData(int item) const;  // 0 for a row that does not exist
    bool DeleteItem(int item);
    bool DeleteAllItems();

    unsigned GetItemState(int item, unsigned mask) const;
    bool SetItemState(int item, unsigned state, unsigned mask);
    int GetSelectedCount() const;
    int GetSelectionMark() const { return selectionMark_; }
    int SetSelectionMark(int item);

    bool AllowsSeveral() const { return (Entry().style & kSingleSelection) == 0; }

    // A click on a row: alone it selects only that row, with `add` (Ctrl) it toggles the row
    // in a list that allows several. The row becomes the selection mark. A click below the
    // rows (row -1) clears the selection. The owner gets no notification from here: a
    // backend sends NM_CLICK or NM_RCLICK after it.
    void UserClickRow(int item, bool add);
    // The selection as the toolkit now shows it.
    void UserSetSelection(const std::vector<int>& items, int mark);

private:
    struct Row {
        std::vector<std::wstring> texts;
        std::uintptr_t data = 0;
        bool selected = false;
    };
    bool Valid(int item) const { return item >= 0 && item < GetItemCount(); }

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    unsigned extendedStyle_ = 0;
    int selectionMark_ = -1;
};

}  // namespace ui
