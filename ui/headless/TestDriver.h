#pragma once
// Drives dialogs on the headless backend as an operator would: each action goes to the
// topmost open dialog, through the same input paths a real backend uses. An action on a
// control the operator could not reach (missing, hidden, disabled) is a failure.
#include <functional>
#include <string>
#include <vector>

#include "ui/Dialog.h"
#include "ui/headless/HeadlessBackend.h"

namespace ui {

class TestDriver {
public:
    using Failure = HeadlessBackend::Failure;
    using Script = std::function<void(TestDriver&, Dialog&)>;

    // The default failure throws, so that it ends the test wherever it happens.
    explicit TestDriver(Failure onFailure = nullptr);
    ~TestDriver();
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    HeadlessBackend& Backend() { return backend_; }

    // Opens the dialog as DoModal would; it stays open for the test's actions until it
    // ends itself.
    void Open(Dialog& dialog);
    void CreateModeless(Dialog& dialog);
    void ScriptModal(const std::string& className, Script script);
    void AnswerNextMessageBox(int answer) { backend_.AnswerNextMessageBox(answer); }
    const std::vector<MessageBoxRecord>& MessageBoxes() const { return backend_.MessageBoxes(); }
    bool HasOpenDialog() const { return !stack_.empty(); }
    Dialog& Top();

    void Click(int id);
    // One key at a time, each one change; keys the field refuses are skipped.
    void Type(int id, const std::wstring& text);
    bool TypeKey(int id, wchar_t key);
    void Backspace(int id);
    // Select all and delete: one change to an empty text.
    void ClearEdit(int id);
    void Enter();
    void Escape();
    void CloseBox();
    void F1();

    // A click on a row (-1: below the rows), then NM_CLICK.
    void ClickRow(int id, int row);
    // Ctrl+click: adds the row to a selection, or takes it out, then NM_CLICK.
    void CtrlClickRow(int id, int row);
    void SelectRows(int id, const std::vector<int>& rows);
    // A right-click selects an unselected row, gives NM_RCLICK, then the context menu at
    // the pointer.
    void RightClickRow(int id, int row);
    // The menu key on the control (0: on the dialog): a context menu at (-1, -1).
    void MenuKey(int id);
    bool MenuIsOpen() const { return backend_.Popup().has_value(); }
    const OpenPopup& Menu() const;
    void ChooseMenuItem(int command);
    void DismissMenu();

    void SelectComboItem(int id, int index);
    void SelectListBoxRow(int id, int row);
    void ToggleCheckListRow(int id, int row);
    // The slider moves by the code, then reports, as a real one does.
    void Scroll(int id, int code, int thumb = 0);

    bool TimerIsSet(int id);
    void FireTimer(int id);
    void DeliverPosted();

    void Iconise();
    void Restore();
    void SetTrayHost(bool present) { backend_.SetTrayHost(present); }
    bool TrayIconShown() const { return !backend_.TrayIcons().empty(); }
    void ClickTrayIcon(unsigned mouseMessage);

private:
    struct Entry {
        Dialog* dialog;
        bool openedByTest;
    };
    template <class T>
    T* Reach(int id);
    void PointAt(const Control& control);
    void ClickRowWith(int id, int row, bool add);
    void Settle();

    HeadlessBackend backend_;
    ui::Backend* previous_;
    std::vector<Entry> stack_;
};

}  // namespace ui
