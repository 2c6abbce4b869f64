#pragma once
// Dialog data exchange: one DoDataExchange moves values towards the controls or back.
#include <string>

namespace ui {

class Dialog;

class DataExchange {
public:
    DataExchange(Dialog& dialog, bool saveAndValidate) : dialog_(dialog), save_(saveAndValidate) {}
    bool Saving() const { return save_; }

    void Text(int id, std::wstring& value);
    void Check(int id, int& value);  // a check box, 1 set, 0 not
    void Slider(int id, int& value);
    // Binds a member pointer to the control of that id (its kind must match).
    template <class T>
    void Control(int id, T*& control);

private:
    Dialog& dialog_;
    bool save_;
};

}  // namespace ui

#include "ui/Dialog.h"

template <class T>
void ui::DataExchange::Control(int id, T*& control) {
    control = &dialog_.Item<T>(id);
}
