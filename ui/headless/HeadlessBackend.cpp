/*
 * Stands in for a windowing backend in tests by keeping state in containers keyed by dialog
 * address: timers, iconic flags, the single open popup, tray icons and message-box records. Modal
 * runs and message boxes are answered from scripts and queued answers registered beforehand. Each
 * unscripted or mismatched case goes to the failure callback, and when that returns the call still
 * produces a result, by default IDCANCEL. DestroyWindow drops a dialog's entries before calling
 * the destroy hook.
 */
#include "ui/headless/HeadlessBackend.h"

#include <algorithm>

#include "ui/Dialog.h"
#include "ui/TrayIcon.h"

namespace ui {

void HeadlessBackend::ScriptModal(const std::string& className, ModalScript script) {
    scripts_[className] = std::move(script);
}

const std::map<int, unsigned>& HeadlessBackend::Timers(const Dialog& dialog) const {
    // A shared empty map, so the returned reference stays valid for a dialog without timers.
    static const std::map<int, unsigned> none;
    auto found = timers_.find(&dialog);
    return found == timers_.end() ? none : found->second;
}

int HeadlessBackend::RunModal(Dialog& dialog) {
    auto script = scripts_.find(dialog.ClassName());
    if (script == scripts_.end()) {
        Fail(std::string("a modal dialog without a script opened: ") + dialog.ClassName());
    } else {
        script->second(dialog);
        if (!dialog.IsEnded()) Fail(std::string("the script left its dialog open: ") + dialog.ClassName());
    }
    // Whether it was unscripted or left open, the dialog ends as cancelled, so RunModal returns a
    // result whenever Fail returns.
    if (!dialog.IsEnded()) dialog.EndDialog(IDCANCEL);
    return dialog.Result();
}

bool HeadlessBackend::CreateModeless(Dialog&) { return true; }

void HeadlessBackend::DestroyWindow(Dialog& dialog) {
    timers_.erase(&dialog);
    iconic_.erase(&dialog);
    if (popup_ && popup_->owner == &dialog) popup_.reset();
    if (onDestroy_) onDestroy_(dialog);
}

void HeadlessBackend::ShowWindow(Dialog& dialog, int command) {
    // Only minimise, restore and show-normal change the flag; SW_HIDE and SW_SHOW leave it as it
    // was.
    if (command == SW_MINIMIZE) {
        iconic_[&dialog] = true;
    } else if (command == SW_RESTORE || command == SW_SHOWNORMAL) {
        iconic_[&dialog] = false;
    }
}

bool HeadlessBackend::IsIconic(const Dialog& dialog) const {
    auto found = iconic_.find(&dialog);
    return found != iconic_.end() && found->second;
}

void HeadlessBackend::SetTimer(Dialog& dialog, int id, unsigned milliseconds) {
    timers_[&dialog][id] = milliseconds;
}

void HeadlessBackend::KillTimer(Dialog& dialog, int id) {
    auto found = timers_.find(&dialog);
    if (found != timers_.end()) found->second.erase(id);
}

void HeadlessBackend::TrackPopupMenu(Dialog& dialog, const MenuResource& menu, Point at, unsigned flags) {
    // A second popup is reported and then replaces the first.
    if (popup_) Fail("a popup menu opened while another was open");
    popup_ = OpenPopup{&dialog, menu, at, flags};
}

int HeadlessBackend::MessageBox(Dialog*, const std::wstring& text, const std::wstring& caption, unsigned type) {
    // The hook runs before the answer is taken from the queue.
    if (onMessageBox_) onMessageBox_();
    int answer = IDCANCEL;
    if (answers_.empty()) {
        Fail("a message box opened without an answer set");
    } else {
        answer = answers_.front();
        answers_.pop_front();
        // A type of MB_RETRYCANCEL | MB_ICONWARNING (0x35) masks to 0x5, so IDRETRY and IDCANCEL
        // fit and IDOK fails.
        const unsigned buttons = type & MB_TYPEMASK;
        const bool fits = (buttons == MB_OK && answer == IDOK) ||
                          (buttons == MB_OKCANCEL && (answer == IDOK || answer == IDCANCEL)) ||
                          (buttons == MB_RETRYCANCEL && (answer == IDRETRY || answer == IDCANCEL));
        if (!fits) Fail("the answer set is not a button of the message box");
    }
    boxes_.push_back(MessageBoxRecord{text, caption, type, answer});
    return answer;
}

bool HeadlessBackend::AddTrayIcon(TrayIcon& icon) {
    // After SetTrayHost(false) the icon is refused, and TrayIcon::Add returns false.
    if (!trayHost_) return false;
    trayIcons_.push_back(&icon);
    return true;
}

void HeadlessBackend::RemoveTrayIcon(TrayIcon& icon) {
    trayIcons_.erase(std::remove(trayIcons_.begin(), trayIcons_.end(), &icon), trayIcons_.end());
}

}  // namespace ui
