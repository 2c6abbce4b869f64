/*
 * Checks that GetSelectedItems gives nothing for a null list, an empty list or a list with no row
 * selected, and otherwise gives the selected rows in ascending order, whatever order they were
 * selected in.
 */
#include <gtest/gtest.h>

#include "ui/Dialog.h"
#include "ui/ListView.h"
#include "ui/ListSelection.h"

namespace {

TEST(GetSelectedItems, GivesTheSelectedRowsAscending) {
    const ui::ControlEntry entry{7, ui::ControlKind::ListView, L"", 0, 0, 10, 10};
    ui::Dialog owner(ui::DialogResource{1, L"", 10, 10, 8, L"", 0, {entry}});
    ui::ListView list(owner, entry);
    EXPECT_TRUE(GetSelectedItems(nullptr).empty());
    EXPECT_TRUE(GetSelectedItems(&list).empty());
    for (int i = 0; i < 5; ++i) list.InsertItem(i, L"row");
    EXPECT_TRUE(GetSelectedItems(&list).empty());
    for (int row : {4, 1, 2}) list.SetItemState(row, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
    EXPECT_EQ(GetSelectedItems(&list), (std::vector<int>{1, 2, 4}));
}

}  // namespace
