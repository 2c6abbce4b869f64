#pragma once
// A backend without windows: the model is all there is. Modal dialogs opened by the code
// under test run the script registered for their class, message boxes take the answers
// set beforehand; anything unscripted is a failure, never a wait.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/Backend.h"

namespace ui {

struct MessageBoxRecord {
    std::wstring text;
    std::wstring caption;
    unsigned type;
    int answer;
};

struct OpenPopup {
    Dialog* owner;
    MenuResource menu;
    Point at;
    unsigned flags;
};

class HeadlessBackend : public Backend {
public:
    using Failure = std::function<void(const std::string&)>;
    using ModalScript = std::function<void(Dialog&)>;

    explicit HeadlessBackend(Failure onFailure) : onFailure_(std::move(onFailure)) {}

    void ScriptModal(const std::string& className, ModalScript script);
    void AnswerNextMessageBox(int answer) { answers_.push_back(answer); }
    const std::vector<MessageBoxRecord>& MessageBoxes() const { return boxes_; }
    void SetTrayHost(bool present) { trayHost_ = present; }
    void SetMessagePos(Point at) { lastPos_ = at; }
    // Told of every window that goes, also of a dialog object destroyed while open.
    void SetDestroyHook(std::function<void(Dialog&)> hook) { onDestroy_ = std::move(hook); }
    // Runs while a message box is up, before its answer comes: what may happen meanwhile.
    void SetMessageBoxHook(std::function<void()> hook) { onMessageBox_ = std::move(hook); }

    const std::map<int, unsigned>& Timers(const Dialog& dialog) const;
    const std::optional<OpenPopup>& Popup() const { return popup_; }
    void ClosePopup() { popup_.reset(); }
    const std::vector<TrayIcon*>& TrayIcons() const { return trayIcons_; }
    int Wakes() const { return wakes_.load(); }
    // The dialogs whose owned windows were raised, one entry a request.
    const std::vector<const Dialog*>& RaiseRequests() const { return raised_; }
    void Fail(const std::string& what) { onFailure_(what); }

    int RunModal(Dialog& dialog) override;
    bool CreateModeless(Dialog& dialog) override;
    void DestroyWindow(Dialog& dialog) override;
    void EndModal(Dialog&, int) override {}
    void ControlChanged(Control&, Change) override {}
    void CaptionChanged(Dialog&) override {}
    void ShowWindow(Dialog& dialog, int command) override;
    bool IsIconic(const Dialog& dialog) const override;
    void RaiseOwned(Dialog& dialog) override { raised_.push_back(&dialog); }
    void SetTimer(Dialog& dialog, int id, unsigned milliseconds) override;
    void KillTimer(Dialog& dialog, int id) override;
    void TrackPopupMenu(Dialog& dialog, const MenuResource& menu, Point at, unsigned flags) override;
    int MessageBox(Dialog* owner, const std::wstring& text, const std::wstring& caption, unsigned type) override;
    void WakeForPosts(Dialog&) override { ++wakes_; }
    Point LastMessagePos() const override { return lastPos_; }
    bool AddTrayIcon(TrayIcon& icon) override;
    void RemoveTrayIcon(TrayIcon& icon) override;

private:
    Failure onFailure_;
    std::function<void(Dialog&)> onDestroy_;
    std::function<void()> onMessageBox_;
    std::map<std::string, ModalScript> scripts_;
    std::deque<int> answers_;
    std::vector<MessageBoxRecord> boxes_;
    std::map<const Dialog*, std::map<int, unsigned>> timers_;
    std::map<const Dialog*, bool> iconic_;
    std::optional<OpenPopup> popup_;
    std::vector<TrayIcon*> trayIcons_;
    std::vector<const Dialog*> raised_;
    bool trayHost_ = true;
    Point lastPos_{0, 0};
    std::atomic<int> wakes_{0};
};

}  // namespace ui
