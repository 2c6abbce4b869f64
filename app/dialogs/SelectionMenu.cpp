/*
 * Pops up a list's context menu only when the request came on that list and one of its rows is
 * selected.
 */
#include "app/dialogs/SelectionMenu.h"

#include "ui/ListSelection.h"

bool ShowSelectionMenu(ui::Dialog& dialog, const ui::Control* control, const ui::ListView* list,
                       const ui::MenuResource& menu, ui::Point at) {
    if (!list || control != list || GetSelectedItems(list).empty()) return false;
    if (at.x == -1 && at.y == -1) at = dialog.GetMessagePos();
    dialog.TrackPopupMenu(menu, at, ui::TPM_LEFTALIGN | ui::TPM_LEFTBUTTON);
    return true;
}
