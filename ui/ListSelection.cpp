/*
 * Reads a list view's selection as row numbers, and as the entry indices those rows carry in their
 * item data.
 */
#include "ui/ListSelection.h"

#include <cstdint>

#include "ui/ListView.h"
#include "ui/WindowCodes.h"

std::vector<int> GetSelectedItems(const ui::ListView* list) {
    std::vector<int> selected;
    if (!list) return selected;
    const int count = list->GetItemCount();
    for (int i = 0; i < count; ++i) {
        if (list->GetItemState(i, ui::LVIS_SELECTED) == ui::LVIS_SELECTED) selected.push_back(i);
    }
    return selected;
}

std::vector<std::size_t> SelectedEntriesLastFirst(const ui::ListView* list, std::size_t count) {
    std::vector<std::size_t> entries;
    const std::vector<int> rows = GetSelectedItems(list);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::uintptr_t index = list->GetItemData(*row);
        // Stops at the first index not below count. Rows holding 0, 5, 2 with count 3 give 2, then
        // stop at 5, so 0 is never returned.
        if (index >= count) break;
        entries.push_back(index);
    }
    return entries;
}
