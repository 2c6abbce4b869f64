/*
 * Moves one value per call between a dialog member and the control of that id: to the member when
 * saving, to the control otherwise.
 */
#include "ui/DataExchange.h"

#include "ui/Slider.h"

namespace ui {

void DataExchange::Text(int id, std::wstring& value) {
    ui::Control& control = dialog_.Item<ui::Control>(id);
    if (save_) {
        value = control.GetWindowText();
    } else if (control.GetWindowText() != value) {
        control.SetWindowText(value);
    }
}

void DataExchange::Check(int id, int& value) {
    CheckBox& box = dialog_.Item<CheckBox>(id);
    if (save_) {
        value = box.GetCheck() ? 1 : 0;
    } else {
        box.SetCheck(value ? 1 : 0);
    }
}

void DataExchange::Slider(int id, int& value) {
    ui::Slider& slider = dialog_.Item<ui::Slider>(id);
    if (save_) {
        value = slider.GetPos();
    } else {
        slider.SetPos(value);
    }
}

}  // namespace ui
