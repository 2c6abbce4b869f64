#pragma once
// A notification-area icon. Its mouse messages reach the owner as the callback message
// with the mouse message in lParam (WM_LBUTTONDBLCLK, WM_RBUTTONDOWN), as on Windows.
#include <string>

namespace ui {

class Dialog;

class TrayIcon {
public:
    TrayIcon(Dialog& owner, unsigned callbackMessage) : owner_(owner), message_(callbackMessage) {}
    ~TrayIcon() { Remove(); }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // False when there is no tray host: the icon is then not shown, and the caller must
    // not leave its window hidden.
    bool Add(int iconResource, const std::wstring& tip);
    void Remove();
    bool IsShown() const { return shown_; }
    // Hides the owner to the tray; without a tray host the owner is iconised instead, so
    // that the window is never lost. True when the icon is shown.
    bool HideOwnerToTray(int iconResource, const std::wstring& tip);

    Dialog& Owner() const { return owner_; }
    int IconResource() const { return icon_; }
    const std::wstring& Tip() const { return tip_; }
    // A backend reports a mouse message on the icon.
    void UserMouse(unsigned mouseMessage);

private:
    Dialog& owner_;
    unsigned message_;
    int icon_ = 0;
    std::wstring tip_;
    bool shown_ = false;
};

}  // namespace ui
