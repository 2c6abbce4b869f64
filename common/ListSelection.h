#pragma once
// The selected rows of a list view.
#include <vector>

namespace ui {
class ListView;
}

// Ascending; empty for a null or empty list.
std::vector<int> GetSelectedItems(const ui::ListView* list);
