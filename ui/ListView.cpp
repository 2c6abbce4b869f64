/*
 * Keeps a report-view list's columns, its rows of sub-item texts with item data, a selected flag
 * per row, and one selection mark reported as the focused row. Program calls keep the mark on its
 * row across inserts and deletes. The User methods apply the operator's clicks without notifying
 * the owner.
 */
#include "ui/ListView.h"

#include <algorithm>

#include "ui/WindowCodes.h"

namespace ui {

int ListView::InsertColumn(int column, const std::wstring& heading, int format, int width) {
    if (column < 0) return -1;
    // A column past the end appends, and the index returned is where it went, e.g. 7 with 3
    // columns gives 3.
    column = std::min(column, GetColumnCount());
    columns_.insert(columns_.begin() + column, Column{heading, format, width});
    Changed(Change::Items);
    return column;
}

void ListView::SetExtendedStyle(unsigned style) {
    extendedStyle_ = style;
    Changed(Change::Items);
}

int ListView::InsertItem(int item, const std::wstring& text) {
    if (item < 0) return -1;
    item = std::min(item, GetItemCount());
    Row row;
    row.texts.push_back(text);
    rows_.insert(rows_.begin() + item, std::move(row));
    // A mark at or below the new row moves down one to stay on its row; no mark (-1) is left
    // alone.
    if (selectionMark_ >= item) ++selectionMark_;
    Changed(Change::Items);
    return item;
}

bool ListView::SetItemText(int item, int subItem, const std::wstring& text) {
    // Sub-items stop at 255. The row's texts grow on demand with empty gaps, e.g. setting sub-item
    // 3 on a row with one text leaves four texts, 1 and 2 empty.
    if (!Valid(item) || subItem < 0 || subItem > 255) return false;
    auto& texts = rows_[item].texts;
    if (texts.size() <= static_cast<std::size_t>(subItem)) texts.resize(subItem + 1);
    texts[subItem] = text;
    Changed(Change::Items);
    return true;
}

std::wstring ListView::GetItemText(int item, int subItem) const {
    if (!Valid(item) || subItem < 0) return {};
    const auto& texts = rows_[item].texts;
    return static_cast<std::size_t>(subItem) < texts.size() ? texts[subItem] : std::wstring();
}

bool ListView::SetItemData(int item, std::uintptr_t data) {
    if (!Valid(item)) return false;
    rows_[item].data = data;
    return true;
}

std::uintptr_t ListView::GetItemData(int item) const { return Valid(item) ? rows_[item].data : 0; }

bool ListView::DeleteItem(int item) {
    if (!Valid(item)) return false;
    rows_.erase(rows_.begin() + item);
    // Deleting the marked row clears the mark, and deleting one above it moves the mark up one.
    if (selectionMark_ == item) {
        selectionMark_ = -1;
    } else if (selectionMark_ > item) {
        --selectionMark_;
    }
    Changed(Change::Items);
    return true;
}

bool ListView::DeleteAllItems() {
    rows_.clear();
    selectionMark_ = -1;
    Changed(Change::Items);
    return true;
}

unsigned ListView::GetItemState(int item, unsigned mask) const {
    if (!Valid(item)) return 0;
    unsigned state = rows_[item].selected ? LVIS_SELECTED : 0;
    // The mark is reported as LVIS_FOCUSED. Only bits in mask come back, so asking for
    // LVIS_SELECTED alone never shows focus.
    if (item == selectionMark_) state |= LVIS_FOCUSED;
    return state & mask;
}

bool ListView::SetItemState(int item, unsigned state, unsigned mask) {
    if (!Valid(item)) return false;
    if (mask & LVIS_SELECTED) {
        const bool select = (state & LVIS_SELECTED) != 0;
        // In a single-selection list, selecting a row first clears every other row. Deselecting
        // touches only this row.
        if (select && !AllowsSeveral()) {
            for (Row& row : rows_) row.selected = false;
        }
        rows_[item].selected = select;
    }
    // This call can move the focus mark but never clears it.
    if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) selectionMark_ = item;
    Changed(Change::Selection);
    return true;
}

int ListView::GetSelectedCount() const {
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row& row) { return row.selected; }));
}

int ListView::SetSelectionMark(int item) {
    const int previous = selectionMark_;
    // Returns the previous mark; an invalid item clears the mark to -1.
    selectionMark_ = Valid(item) ? item : -1;
    return previous;
}

void ListView::UserClickRow(int item, bool add) {
    // A click below the rows clears the selection but leaves the mark where it was.
    if (!Valid(item)) {
        for (Row& row : rows_) row.selected = false;
    } else if (add && AllowsSeveral()) {
        rows_[item].selected = !rows_[item].selected;
        selectionMark_ = item;
    } else {
        for (Row& row : rows_) row.selected = false;
        rows_[item].selected = true;
        selectionMark_ = item;
    }
    Changed(Change::Selection);
}

void ListView::UserSetSelection(const std::vector<int>& items, int mark) {
    // Invalid items are skipped and an invalid mark keeps the old one. No Changed call is made,
    // since the toolkit already shows this selection.
    for (Row& row : rows_) row.selected = false;
    for (int item : items) {
        if (Valid(item)) rows_[item].selected = true;
    }
    if (Valid(mark)) selectionMark_ = mark;
}

}  // namespace ui
