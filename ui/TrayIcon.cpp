/*
 * Shows and removes the owner's notification-area icon through the current backend, with shown_
 * recording whether the backend accepted it. Mouse input reaches the owner as the callback message
 * only while the icon is shown.
 */
#include "ui/TrayIcon.h"

#include "ui/Backend.h"
#include "ui/Dialog.h"
#include "ui/WindowCodes.h"

namespace ui {

bool TrayIcon::Add(int iconResource, const std::wstring& tip) {
    icon_ = iconResource;
    tip_ = tip;
    if (shown_) return true;
    shown_ = CurrentBackend().AddTrayIcon(*this);
    return shown_;
}

bool TrayIcon::HideOwnerToTray(int iconResource, const std::wstring& tip) {
    // The owner is hidden before the icon is added, and is shown and iconised again if the backend
    // refuses the icon.
    owner_.ShowWindow(SW_HIDE);
    if (Add(iconResource, tip)) return true;
    owner_.ShowWindow(SW_SHOW);
    owner_.ShowWindow(SW_MINIMIZE);
    return false;
}

void TrayIcon::Remove() {
    if (!shown_) return;
    // Cleared before the backend call, so a nested Remove does nothing.
    shown_ = false;
    CurrentBackend().RemoveTrayIcon(*this);
}

void TrayIcon::UserMouse(unsigned mouseMessage) {
    if (shown_) owner_.DispatchMessage(message_, 0, static_cast<std::intptr_t>(mouseMessage));
}

}  // namespace ui
