#pragma once
// The selected rows of a list view.
#include <cstddef>
#include <vector>

namespace ui {
class ListView;
}

// Ascending; empty for a null or empty list.
std::vector<int> GetSelectedItems(const ui::ListView* list);

// The entry indices held as item data by the selected rows, last row first, up to the first
// that is not below `count`: deleting them in this order leaves the lower ones valid.
std::vector<std::size_t> SelectedEntriesLastFirst(const ui::ListView* list, std::size_t count);
