#pragma once
// The context menu of a list whose commands act on its selected rows: shown only when a row
// is selected, so that a command never runs on nothing.
#include "ui/Dialog.h"
#include "ui/ListView.h"
#include "ui/Resource.h"

// Shows `menu` when the menu was asked for on `list` and a row of it is selected; at the
// pointer when asked from the keyboard (-1, -1). True when it was shown.
bool ShowSelectionMenu(ui::Dialog& dialog, const ui::Control* control, const ui::ListView* list,
                       const ui::MenuResource& menu, ui::Point at);
