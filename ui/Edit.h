#pragma once
// An edit field. Setting its text raises EN_CHANGE at once and re-entrantly, as on
// Windows: dialogs that correct their own field from the handler rely on it.
#include <string>

#include "ui/Control.h"

namespace ui {

class Edit : public Control {
public:
    using Control::Control;

    // Puts the caret at the start, as both Windows and GTK do.
    void SetWindowText(const std::wstring& text) override;
    bool IsPassword() const { return (Entry().style & kPassword) != 0; }
    bool IsDigitsOnly() const { return (Entry().style & kDigitsOnly) != 0; }

    // One key typed at the caret: false when the field refuses it (a digits-only field
    // takes digits only, a read-only one nothing), and then nothing changes.
    bool UserType(wchar_t key);
    // The key that erases the character before the caret.
    void UserBackspace();
    // The text as the operator's toolkit now holds it (select and delete, paste).
    void UserReplace(const std::wstring& text, std::size_t caret);

private:
    std::size_t caret_ = 0;
};

}  // namespace ui
