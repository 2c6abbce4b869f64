/*
 * Simulates an operator against dialogs on the headless backend, which it installs as current for
 * its lifetime and replaces with the previous backend on destruction. A stack of entries tracks
 * the open dialogs, and the top one receives every action. Entries the test opened are destroyed
 * by Settle once they end or close, while entries pushed for scripted modal dialogs are popped by
 * the script wrapper. Each action reaches its control through Reach, which checks kind, visibility
 * and enablement and points the pointer at it. It then feeds the control's or dialog's input entry
 * point and settles.
 */
#include "ui/headless/TestDriver.h"

#include <algorithm>
#include <stdexcept>

#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/Slider.h"
#include "ui/TrayIcon.h"

namespace ui {
namespace {

// Prefixes each failure so its message shows it came from the driver.
[[noreturn]] void Throw(const std::string& what) { throw std::runtime_error("dialog test: " + what); }

}  // namespace

TestDriver::TestDriver(Failure onFailure)
    : backend_(onFailure ? std::move(onFailure) : Failure(Throw)), previous_(SetBackend(&backend_)) {
    // Only entries the test opened are dropped, because an entry for a scripted modal dialog is
    // popped by its wrapper, which would otherwise pop the wrong one.
    backend_.SetDestroyHook([this](Dialog& dialog) {
        stack_.erase(std::remove_if(stack_.begin(), stack_.end(),
                                    [&](const Entry& entry) { return entry.openedByTest && entry.dialog == &dialog; }),
                     stack_.end());
    });
}

TestDriver::~TestDriver() {
    // Only dialogs that are still open are left here: a window that went took itself out.
    while (!stack_.empty()) {
        Entry entry = stack_.back();
        stack_.pop_back();
        // Entries not opened by the test are popped without destroying their dialogs.
        if (entry.openedByTest) entry.dialog->DestroyWindow();
    }
    // Cleared before switching backends, so a later destroy cannot reach this object's stack.
    backend_.SetDestroyHook(nullptr);
    SetBackend(previous_);
}

void TestDriver::Open(Dialog& dialog) {
    // Pushed before the window opens, so a modal dialog opened during initialisation stacks above
    // it. Settle closes the dialog at once if it ended while opening.
    stack_.push_back(Entry{&dialog, true});
    dialog.OpenWindow(true);
    Settle();
}

void TestDriver::CreateModeless(Dialog& dialog) {
    stack_.push_back(Entry{&dialog, true});
    dialog.Create();
    Settle();
}

void TestDriver::ScriptModal(const std::string& className, Script script) {
    backend_.ScriptModal(className, [this, script](Dialog& dialog) {
        // Stays on the stack while the script runs, so Top and every action reach the modal
        // dialog. openedByTest false keeps Settle and the destroy hook from removing it.
        stack_.push_back(Entry{&dialog, false});
        script(*this, dialog);
        stack_.pop_back();
    });
}

Dialog& TestDriver::Top() {
    if (stack_.empty()) Throw("no dialog is open");
    return *stack_.back().dialog;
}

void TestDriver::Settle() {
    // The test's own dialogs close once they have ended, as the window would after the
    // handler that called EndDialog returns; a modeless one has closed itself already.
    while (!stack_.empty() && stack_.back().openedByTest &&
           (stack_.back().dialog->IsEnded() || !stack_.back().dialog->IsOpen())) {
        Dialog* dialog = stack_.back().dialog;
        stack_.pop_back();
        dialog->DestroyWindow();
    }
}

template <class T>
T* TestDriver::Reach(int id) {
    Control* control = Top().GetDlgItem(id);
    // Null when the id is missing or the control is of another kind.
    T* typed = dynamic_cast<T*>(control);
    if (!typed) {
        backend_.Fail("no control " + std::to_string(id) + " of that kind in " + Top().ClassName());
        return nullptr;
    }
    if (!typed->IsWindowVisible() || !typed->IsWindowEnabled()) {
        backend_.Fail("control " + std::to_string(id) + " is hidden or disabled");
        return nullptr;
    }
    PointAt(*typed);
    return typed;
}

void TestDriver::PointAt(const Control& control) {
    const ControlEntry& item = control.Entry();
    // The pointer goes to the control's centre: a control at (10, 10) sized 40x10 gives (30, 15),
    // which handlers read through GetMessagePos.
    backend_.SetMessagePos(Point{item.x + item.width / 2, item.y + item.height / 2});
}

void TestDriver::Click(int id) {
    Control* control = Reach<Control>(id);
    if (!control) return;
    // A check box toggles through its own input path; any other control gets BN_CLICKED as a
    // button would.
    if (auto* box = dynamic_cast<CheckBox*>(control)) {
        box->UserClick();
    } else {
        Top().DispatchCommand(id, BN_CLICKED);
    }
    Settle();
}

bool TestDriver::TypeKey(int id, wchar_t key) {
    Edit* edit = Reach<Edit>(id);
    // When Reach failed, the key is reported as not taken.
    const bool taken = edit && edit->UserType(key);
    Settle();
    return taken;
}

void TestDriver::Type(int id, const std::wstring& text) {
    for (wchar_t key : text) {
        // Stops once a key has closed the last dialog, since Top would throw.
        if (!HasOpenDialog()) return;
        TypeKey(id, key);
    }
}

void TestDriver::Backspace(int id) {
    if (Edit* edit = Reach<Edit>(id)) edit->UserBackspace();
    Settle();
}

void TestDriver::ClearEdit(int id) {
    if (Edit* edit = Reach<Edit>(id)) edit->UserReplace(L"", 0);
    Settle();
}

void TestDriver::Enter() {
    Top().PressEnter();
    Settle();
}

void TestDriver::Escape() {
    Top().PressEscape();
    Settle();
}

void TestDriver::CloseBox() {
    // The close box sends WM_CLOSE, which a dialog turns into IDCANCEL.
    Top().PressEscape();
    Settle();
}

void TestDriver::F1() {
    Top().DispatchHelp();
    Settle();
}

void TestDriver::ClickRow(int id, int row) { ClickRowWith(id, row, false); }

void TestDriver::CtrlClickRow(int id, int row) { ClickRowWith(id, row, true); }

void TestDriver::ClickRowWith(int id, int row, bool add) {
    ListView* list = Reach<ListView>(id);
    if (!list) return;
    list->UserClickRow(row, add);
    // NM_CLICK comes after the selection change, so its handler reads the new selection.
    Top().DispatchNotify(id, NM_CLICK);
    Settle();
}

void TestDriver::SelectRows(int id, const std::vector<int>& rows) {
    // The first row replaces the selection and the rest are added, so {4, 7} gives ClickRow(4)
    // then CtrlClickRow(7). The loop stops if a click closed the dialog.
    for (std::size_t i = 0; i < rows.size() && HasOpenDialog(); ++i) {
        if (i == 0) {
            ClickRow(id, rows[i]);
        } else {
            CtrlClickRow(id, rows[i]);
        }
    }
}

void TestDriver::RightClickRow(int id, int row) {
    ListView* list = Reach<ListView>(id);
    if (!list) return;
    // A right-click on a selected row keeps a multiple selection; row -1 always goes through as a
    // click below the rows.
    if (row < 0 || !list->GetItemState(row, LVIS_SELECTED)) list->UserClickRow(row, false);
    Dialog& dialog = Top();
    dialog.DispatchNotify(id, NM_RCLICK);
    // The NM_RCLICK handler may have closed the dialog, so the context menu is sent only if it is
    // still open.
    if (dialog.IsOpen()) dialog.DispatchContextMenu(list, dialog.GetMessagePos());
    Settle();
}

void TestDriver::MenuKey(int id) {
    // An id of 0 aims at the dialog itself with a null control; any other id must be reachable.
    Control* control = id == 0 ? nullptr : Reach<Control>(id);
    if (id != 0 && !control) return;
    Top().DispatchContextMenu(control, Point{-1, -1});
    Settle();
}

const OpenPopup& TestDriver::Menu() const {
    if (!backend_.Popup()) Throw("no popup menu is open");
    return *backend_.Popup();
}

void TestDriver::ChooseMenuItem(int command) {
    if (!backend_.Popup()) {
        backend_.Fail("no popup menu is open");
        return;
    }
    // Copied and closed before dispatch, so the command handler can open another popup without the
    // one-popup failure.
    OpenPopup popup = *backend_.Popup();
    backend_.ClosePopup();
    bool found = false;
    // Separators have command 0 and can never match.
    for (const MenuItem& item : popup.menu.items) found = found || (item.command != 0 && item.command == command);
    if (!found) {
        backend_.Fail("the open menu has no command " + std::to_string(command));
        return;
    }
    popup.owner->DispatchCommand(command, 0);
    Settle();
}

void TestDriver::DismissMenu() {
    if (!backend_.Popup()) backend_.Fail("no popup menu is open");
    backend_.ClosePopup();
}

void TestDriver::SelectComboItem(int id, int index) {
    if (ComboBox* combo = Reach<ComboBox>(id)) combo->UserSelect(index);
    Settle();
}

void TestDriver::SelectListBoxRow(int id, int row) {
    if (ListBox* list = Reach<ListBox>(id)) list->UserSelect(row);
    Settle();
}

void TestDriver::ToggleCheckListRow(int id, int row) {
    if (ListBox* list = Reach<ListBox>(id)) list->UserToggleCheck(row);
    Settle();
}

void TestDriver::Scroll(int id, int code, int thumb) {
    // The target is computed from the current position before the slider moves: position 50, page
    // 10 and SB_PAGELEFT give 40.
    if (Slider* slider = Reach<Slider>(id)) slider->UserScrolled(code, slider->PositionAfter(code, thumb));
    Settle();
}

// Only the top dialog's timers are checked.
bool TestDriver::TimerIsSet(int id) { return backend_.Timers(Top()).count(id) != 0; }

void TestDriver::FireTimer(int id) {
    if (!TimerIsSet(id)) {
        backend_.Fail("timer " + std::to_string(id) + " is not running");
        return;
    }
    Top().DispatchTimer(id);
    Settle();
}

void TestDriver::DeliverPosted() {
    Top().DeliverPostedMessages();
    Settle();
}

void TestDriver::Iconise() {
    Top().ShowWindow(SW_MINIMIZE);
    Settle();
}

void TestDriver::Restore() {
    Top().ShowWindow(SW_RESTORE);
    Settle();
}

void TestDriver::ClickTrayIcon(unsigned mouseMessage) {
    if (backend_.TrayIcons().empty()) {
        backend_.Fail("there is no tray icon to click");
        return;
    }
    // The most recently added icon receives the mouse message.
    backend_.TrayIcons().back()->UserMouse(mouseMessage);
    Settle();
}

}  // namespace ui
