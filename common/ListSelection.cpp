/*
 * Collects row indices by asking the list view, row by row, whether the selected state bit is set.
 */
#include "common/ListSelection.h"

#include "app/ui/ListView.h"
#include "app/ui/WindowCodes.h"

std::vector<int> GetSelectedItems(const ui::ListView* list) {
    std::vector<int> selected;
    if (!list) return selected;
    const int count = list->GetItemCount();
    for (int i = 0; i < count; ++i) {
        if (list->GetItemState(i, ui::LVIS_SELECTED) == ui::LVIS_SELECTED) selected.push_back(i);
    }
    return selected;
}
