/*
 * Drives the ui dialog layer headlessly through TestDriver. TestDialog and ListsDialog record each
 * command, scroll, posted message, context-menu point and destroy in public members. Each test
 * opens a dialog through the driver, feeds it clicks, keys, scrolls or posts, then checks control
 * state and those records. A failure callback given to TestDriver collects misuse instead of
 * blocking or aborting: an unscripted modal, an unanswered message box, a killed timer, or an
 * unreachable control. The test then counts those reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ui/ComboBox.h"
#include "ui/DataExchange.h"
#include "ui/Dialog.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/Slider.h"
#include "ui/TrayIcon.h"
#include "ui/WindowCodes.h"
#include "ui/headless/TestDriver.h"

namespace {

using namespace ui;

// Control ids for TestResource, all distinct from IDOK and IDCANCEL.
constexpr int kBounded = 10;    // its handler keeps it at 1..kMaxValue
constexpr int kMaxValue = 50;
constexpr int kDigits = 11;
constexpr int kPasswordEdit = 12;
constexpr int kList = 13;
constexpr int kSlider = 14;
constexpr int kCheck = 15;
constexpr int kNested = 16;
constexpr int kDefault = 17;
// Both sit above WM_USER so they cannot clash with system messages.
constexpr unsigned kPosted = WM_USER + 11;
constexpr unsigned kTrayMessage = WM_USER + 10;

// With withDefault the last button becomes a DefPushButton with id kDefault instead of a plain
// IDOK button. This lets the key tests tell where Enter goes.
DialogResource TestResource(bool withDefault) {
    DialogResource resource{1, L"Test", 200, 100, 8, L"MS Shell Dlg", 0, {
        {kBounded, ControlKind::Edit, L"", 6, 6, 40, 12},
        {kDigits, ControlKind::Edit, L"", 6, 20, 40, 12, kDigitsOnly},
        {kPasswordEdit, ControlKind::Edit, L"", 6, 34, 40, 12, ui::kPassword},
        {kList, ControlKind::ListView, L"", 60, 6, 80, 60},
        {kSlider, ControlKind::Slider, L"", 60, 70, 80, 12, kNoTicks},
        {kCheck, ControlKind::CheckBox, L"Box", 6, 50, 40, 10},
        {kNested, ControlKind::PushButton, L"Nested", 6, 64, 40, 14},
        {IDCANCEL, ControlKind::PushButton, L"Cancel", 150, 80, 40, 14},
    }};
    resource.controls.push_back({withDefault ? kDefault : IDOK,
                                 withDefault ? ControlKind::DefPushButton : ControlKind::PushButton, L"Go",
                                 100, 80, 40, 14});
    return resource;
}

class TestDialog : public Dialog {
public:
    explicit TestDialog(bool withDefault = false) : Dialog(TestResource(withDefault)) {}
    const char* ClassName() const override { return "TestDialog"; }

    std::vector<std::wstring> changes;  // the bounded field's text at each EN_CHANGE
    // (id, code) pairs in arrival order, including those raised by Enter, Escape and the close
    // box.
    std::vector<std::pair<int, int>> commands;
    // (scroll code, slider position read after the move).
    std::vector<std::pair<int, int>> scrolls;
    std::vector<PostedMessage> posted;
    std::vector<Point> menus;
    // A value that differs from IDOK and IDCANCEL, so a test can see whether the nested dialog
    // ran.
    int nestedResult = -100;
    int checked = 0;
    bool destroyed = false;

protected:
    // Records first, then defers to Dialog::OnCommand so the base handling still runs, for example
    // IDOK ending the dialog.
    bool OnCommand(int id, int code) override {
        commands.emplace_back(id, code);
        if (id == kBounded && code == EN_CHANGE) {
            Edit& edit = Item<Edit>(kBounded);
            const std::wstring text = edit.GetWindowText();
            changes.push_back(text);
            // Corrects itself from inside its own change notification.
            const int value = std::atoi(std::string(text.begin(), text.end()).c_str());
            // Typing "60" gives a change for "6", which is kept, and one for "60", which becomes
            // "50". That SetWindowText raises a nested EN_CHANGE, recorded as "50".
            if (value < 1) {
                edit.SetWindowText(L"1");
            } else if (value > kMaxValue) {
                edit.SetWindowText(std::to_wstring(kMaxValue));
            }
        }
        if (id == kNested && code == BN_CLICKED) {
            // A modal dialog on the stack; the driver answers it from a script or, with no script,
            // reports a failure and yields IDCANCEL.
            TestDialog nested;
            nestedResult = nested.DoModal();
        }
        return Dialog::OnCommand(id, code);
    }
    // Binds kCheck to checked, so confirming with IDOK copies the box's state into the member.
    void DoDataExchange(DataExchange& exchange) override { exchange.Check(kCheck, checked); }
    void OnHScroll(Control& control, int code, int) override {
        // Only the slider scrolls horizontally in this dialog, so the cast matches the control
        // that reports.
        scrolls.emplace_back(code, static_cast<Slider&>(control).GetPos());
    }
    std::intptr_t OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        posted.push_back(PostedMessage{message, wParam, lParam});
        return 0;
    }
    // x of -1 marks a menu opened from the keyboard; it is replaced by the last pointer position
    // so keyboard and mouse menus can be compared.
    void OnContextMenu(Control*, Point at) override { menus.push_back(at.x == -1 ? GetMessagePos() : at); }
    void OnDestroy() override { destroyed = true; }
};

TEST(DialogLayer, HandlerThatSetsItsOwnEditEndsWithTheCorrectedText) {
    struct Case { const wchar_t* typed; const wchar_t* shown; std::vector<std::wstring> changes; };
    const Case cases[] = {
        {L"7", L"7", {L"7"}},
        // "0" is corrected to "1" re-entrantly, inside the first notification.
        {L"0", L"1", {L"0", L"1"}},
        {L"60", L"50", {L"6", L"60", L"50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + wcslen(c.typed)));
        TestDriver driver;
        TestDialog dialog;
        driver.Open(dialog);
        driver.Type(kBounded, c.typed);
        EXPECT_EQ(dialog.Item<Edit>(kBounded).GetWindowText(), c.shown);
        EXPECT_EQ(dialog.changes, c.changes);
    }
}

// SetWindowText leaves the caret at position 0, so typing "1" in front of "23" gives "123".
TEST(DialogLayer, SettingATextPutsTheCaretAtTheStartAndTypingGoesThere) {
    TestDriver driver;
    TestDialog dialog;
    driver.Open(dialog);
    dialog.Item<Edit>(kDigits).SetWindowText(L"23");
    driver.Type(kDigits, L"1");
    EXPECT_EQ(dialog.Item<Edit>(kDigits).GetWindowText(), L"123");
}

TEST(DialogLayer, DigitsOnlyAndPasswordFieldsTakeTheirKeys) {
    struct Case { int id; const wchar_t* typed; const wchar_t* text; };
    const Case cases[] = {
        {kDigits, L"1a-2 3", L"123"},
        {kPasswordEdit, L"pa ss-Ж", L"pa ss-Ж"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        TestDriver driver;
        TestDialog dialog;
        driver.Open(dialog);
        driver.Type(c.id, c.typed);
        EXPECT_EQ(dialog.Item<Edit>(c.id).GetWindowText(), c.text);
        driver.Backspace(c.id);
        // Backspace removes exactly one character from the end.
        EXPECT_EQ(dialog.Item<Edit>(c.id).GetWindowText().size(), wcslen(c.text) - 1);
    }
}

TEST(DialogLayer, ListViewInsertPastTheEndAppendsAndKeepsData) {
    TestDriver driver;
    TestDialog dialog;
    driver.Open(dialog);
    ListView& list = dialog.Item<ListView>(kList);
    // Inserting at 5 into an empty list clamps to 0; inserting at 0 then pushes "a" to row 1; 99
    // appends at 2; a negative index is refused with -1.
    EXPECT_EQ(list.InsertItem(5, L"a"), 0);
    EXPECT_EQ(list.InsertItem(0, L"b"), 0);
    EXPECT_EQ(list.InsertItem(99, L"c"), 2);
    EXPECT_EQ(list.InsertItem(-1, L"x"), -1);
    EXPECT_TRUE(list.SetItemData(2, 42));
    EXPECT_TRUE(list.SetItemText(2, 1, L"c1"));
    // There is no row 3, so the call fails; likewise GetItemData on the missing row 7 gives 0.
    EXPECT_FALSE(list.SetItemText(3, 0, L"none"));
    EXPECT_EQ(list.GetItemText(0, 0) + list.GetItemText(1, 0) + list.GetItemText(2, 0), L"bac");
    EXPECT_EQ(list.GetItemText(2, 1), L"c1");
    EXPECT_EQ(list.GetItemData(2), 42u);
    EXPECT_EQ(list.GetItemData(7), 0u);

    driver.SelectRows(kList, {0, 2});
    EXPECT_EQ(list.GetSelectedCount(), 2);
    // The selection mark follows the last row selected; deleting row 0 shifts it from 2 to 1, and
    // clearing the list resets it to -1.
    EXPECT_EQ(list.GetSelectionMark(), 2);
    list.DeleteItem(0);
    EXPECT_EQ(list.GetSelectionMark(), 1);
    list.DeleteAllItems();
    EXPECT_EQ(list.GetSelectionMark(), -1);
}

TEST(DialogLayer, PostsFromSeveralThreadsArriveInOrderAndAreDroppedOnceTheWindowGoes) {
    TestDriver driver;
    TestDialog dialog;
    driver.CreateModeless(dialog);
    auto poster = dialog.GetPoster();
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Four threads post 200 messages each; wParam names the thread and lParam counts
            // 0..199 within it.
            for (int i = 0; i < kEach; ++i) poster->Post(kPosted, t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    driver.DeliverPosted();
    ASSERT_EQ(dialog.posted.size(), static_cast<std::size_t>(kThreads * kEach));
    std::vector<std::intptr_t> next(kThreads, 0);
    for (const PostedMessage& message : dialog.posted) {
        EXPECT_EQ(message.message, kPosted);
        // Messages from one thread must arrive in that thread's order; interleaving across threads
        // is left free.
        EXPECT_EQ(message.lParam, next[message.wParam]++);
    }
    EXPECT_GT(driver.Backend().Wakes(), 0);

    // A post is still accepted before the window goes. It is dropped with the window, as the
    // unchanged count after DestroyWindow shows, and later posts return false.
    EXPECT_TRUE(poster->Post(kPosted, 9, 9));
    dialog.DestroyWindow();
    EXPECT_TRUE(dialog.destroyed);
    EXPECT_FALSE(poster->Post(kPosted, 9, 10));
    dialog.DeliverPostedMessages();
    EXPECT_EQ(dialog.posted.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(DialogLayer, UnscriptedModalDialogFailsInsteadOfBlocking) {
    std::vector<std::string> failures;
    TestDriver driver([&](const std::string& what) { failures.push_back(what); });
    TestDialog dialog;
    driver.Open(dialog);
    driver.Click(kNested);
    // Exactly one failure is reported, naming the dialog's ClassName, and DoModal returns IDCANCEL
    // rather than waiting.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("TestDialog"), std::string::npos);
    EXPECT_EQ(dialog.nestedResult, IDCANCEL);
}

TEST(DialogLayer, ScriptedModalDialogRunsItsScriptAndAnswersItsOwner) {
    TestDriver driver;
    TestDialog dialog;
    driver.Open(dialog);
    // Scripts are keyed by ClassName; this one ticks the box and confirms the nested dialog, while
    // the outer dialog stays open.
    driver.ScriptModal("TestDialog", [](TestDriver& d, Dialog&) {
        d.Click(kCheck);
        d.Click(IDOK);
    });
    driver.Click(kNested);
    EXPECT_EQ(dialog.nestedResult, IDOK);
    EXPECT_TRUE(dialog.IsOpen());
}

TEST(DialogLayer, KeysAndCloseBoxGiveTheWindowsCommands) {
    struct Case { bool withDefault; void (TestDriver::*press)(); int command; bool ends; };
    const Case cases[] = {
        {false, &TestDriver::Enter, IDOK, true},
        {true, &TestDriver::Enter, kDefault, false},
        {false, &TestDriver::Escape, IDCANCEL, true},
        {true, &TestDriver::CloseBox, IDCANCEL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TestDriver driver;
        TestDialog dialog(c.withDefault);
        driver.Open(dialog);
        (driver.*c.press)();
        ASSERT_FALSE(dialog.commands.empty());
        EXPECT_EQ(dialog.commands.back(), std::make_pair(c.command, BN_CLICKED));
        EXPECT_EQ(dialog.IsEnded(), c.ends);
        if (c.ends) {
            EXPECT_EQ(dialog.Result(), c.command);
        }
        EXPECT_EQ(driver.HasOpenDialog(), !c.ends);
    }
}

TEST(DialogLayer, OkTakesTheControlsIntoTheMembers) {
    TestDriver driver;
    TestDialog dialog;
    driver.Open(dialog);
    driver.Click(kCheck);
    // IDOK runs DoDataExchange before ending, which copies the ticked box into checked.
    driver.Click(IDOK);
    EXPECT_EQ(dialog.checked, 1);
    EXPECT_EQ(dialog.Result(), IDOK);
}

TEST(DialogLayer, SliderMovesThenReports) {
    struct Case { int code; int thumb; int position; };
    const Case cases[] = {
        {SB_LINELEFT, 0, 49}, {SB_LINERIGHT, 0, 51}, {SB_PAGELEFT, 0, 40}, {SB_PAGERIGHT, 0, 60},
        {SB_THUMBTRACK, 77, 77}, {SB_THUMBPOSITION, 500, 100}, {SB_LEFT, 0, 20}, {SB_RIGHT, 0, 100},
        {SB_ENDSCROLL, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TestDriver driver;
        TestDialog dialog;
        driver.Open(dialog);
        Slider& slider = dialog.Item<Slider>(kSlider);
        slider.SetRange(20, 100);
        slider.SetPos(50);
        driver.Scroll(kSlider, c.code, c.thumb);
        ASSERT_EQ(dialog.scrolls.size(), 1u);
        EXPECT_EQ(dialog.scrolls[0], std::make_pair(c.code, c.position));
    }
}

TEST(DialogLayer, MenuKeyGivesMinusOneAndTheDialogUsesTheLastPointerPosition) {
    TestDriver driver;
    TestDialog dialog;
    driver.Open(dialog);
    dialog.Item<ListView>(kList).InsertItem(0, L"row");
    // Right-clicking selects the row and reports the pointer; the menu key then reports -1, which
    // OnContextMenu turns into that same pointer position.
    driver.RightClickRow(kList, 0);
    driver.MenuKey(kList);
    ASSERT_EQ(dialog.menus.size(), 2u);
    EXPECT_EQ(dialog.menus[0], dialog.menus[1]);
    EXPECT_EQ(dialog.Item<ListView>(kList).GetSelectedCount(), 1);
}

TEST(DialogLayer, PopupChoiceArrivesAsACommandAndMessageBoxesTakeTheSetAnswers) {
    std::vector<std::string> failures;
    TestDriver driver([&](const std::string& what) { failures.push_back(what); });
    TestDialog dialog;
    driver.Open(dialog);
    const MenuResource menu{135, {{32778, L"A"}, {0, L""}, {32780, L"B"}}};
    dialog.TrackPopupMenu(menu, Point{3, 4}, TPM_LEFTALIGN);
    ASSERT_TRUE(driver.MenuIsOpen());
    // A popup choice arrives as a command with code 0, like a menu pick.
    driver.ChooseMenuItem(32780);
    EXPECT_EQ(dialog.commands.back(), std::make_pair(32780, 0));
    dialog.TrackPopupMenu(menu, Point{3, 4}, TPM_LEFTALIGN);
    driver.DismissMenu();
    EXPECT_FALSE(driver.MenuIsOpen());

    // One queued answer serves one message box; the next unanswered box returns IDCANCEL and adds
    // a failure.
    driver.AnswerNextMessageBox(IDRETRY);
    EXPECT_EQ(dialog.MessageBox(L"t", L"c", MB_RETRYCANCEL | MB_ICONWARNING), IDRETRY);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(dialog.MessageBox(L"t", L"c", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(failures.size(), 1u);
}

TEST(DialogLayer, TimersFireOnlyWhileSet) {
    std::vector<std::string> failures;
    TestDriver driver([&](const std::string& what) { failures.push_back(what); });
    TestDialog dialog;
    driver.Open(dialog);
    dialog.SetTimer(102, 777);
    EXPECT_TRUE(driver.TimerIsSet(102));
    dialog.KillTimer(102);
    // Firing a timer that was killed counts as a failure.
    driver.FireTimer(102);
    EXPECT_EQ(failures.size(), 1u);
}

TEST(DialogLayer, TrayIconNeedsAHostAndHidingWithoutOneIconises) {
    for (bool host : {true, false}) {
        SCOPED_TRACE(host);
        TestDriver driver;
        driver.SetTrayHost(host);
        TestDialog dialog;
        driver.CreateModeless(dialog);
        TrayIcon tray(dialog, kTrayMessage);
        // With a tray host, hiding shows the icon and hides the window; without one, it returns
        // false, and the window stays visible but iconised.
        EXPECT_EQ(tray.HideOwnerToTray(140, L"Vantrel"), host);
        EXPECT_EQ(driver.TrayIconShown(), host);
        EXPECT_EQ(dialog.IsWindowVisible(), !host);
        EXPECT_EQ(dialog.IsIconic(), !host);
        if (host) {
            // A double click on the icon posts kTrayMessage with the mouse message in lParam.
            driver.ClickTrayIcon(WM_LBUTTONDBLCLK);
            ASSERT_EQ(dialog.posted.size(), 1u);
            EXPECT_EQ(dialog.posted[0].message, kTrayMessage);
            EXPECT_EQ(dialog.posted[0].lParam, static_cast<std::intptr_t>(WM_LBUTTONDBLCLK));
        }
        tray.Remove();
        EXPECT_FALSE(driver.TrayIconShown());
    }
}

TEST(DialogLayer, IconiseAndRestore) {
    TestDriver driver;
    TestDialog dialog;
    driver.CreateModeless(dialog);
    driver.Iconise();
    EXPECT_TRUE(dialog.IsIconic());
    driver.Restore();
    EXPECT_FALSE(dialog.IsIconic());
}

TEST(DialogLayer, HiddenOrDisabledControlsCannotBeReached) {
    std::vector<std::string> failures;
    TestDriver driver([&](const std::string& what) { failures.push_back(what); });
    TestDialog dialog;
    driver.Open(dialog);
    dialog.Item<Control>(kCheck).EnableWindow(false);
    driver.Click(kCheck);
    dialog.Item<Control>(kDigits).ShowWindow(false);
    driver.Type(kDigits, L"1");
    // Clicking the disabled box and typing into the hidden field each give one failure, and the
    // box stays unchecked.
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_EQ(dialog.Item<CheckBox>(kCheck).GetCheck(), 0);
}

}  // namespace

namespace {

using namespace ui;

// Control ids for ListsDialog: a drop-down list, a plain list box and a check list box.
constexpr int kCombo = 20;
constexpr int kLines = 21;
constexpr int kChecks = 22;

class ListsDialog : public Dialog {
public:
    ListsDialog()
        : Dialog(DialogResource{2, L"Lists", 100, 100, 8, L"MS Shell Dlg", 0, {
              {kCombo, ControlKind::ComboBox, L"", 0, 0, 50, 30},
              {kLines, ControlKind::ListBox, L"", 0, 30, 50, 30},
              {kChecks, ControlKind::CheckListBox, L"", 50, 30, 50, 30},
          }}) {}
    std::vector<std::pair<int, int>> commands;

protected:
    bool OnCommand(int id, int code) override {
        commands.emplace_back(id, code);
        return Dialog::OnCommand(id, code);
    }
};

TEST(DialogLayer, DropDownListUsesMinusOneForNoSelection) {
    TestDriver driver;
    ListsDialog dialog;
    driver.Open(dialog);
    ComboBox& combo = dialog.Item<ComboBox>(kCombo);
    for (const wchar_t* item : {L"SSE2", L"SSE3"}) combo.AddString(item);
    struct Case { int select; int selected; };
    // Selecting 4 (past the two items) or -1 clears the selection and returns -1, so an earlier
    // selection of 1 does not survive.
    for (const Case& c : {Case{1, 1}, Case{4, -1}, Case{-1, -1}, Case{0, 0}}) {
        SCOPED_TRACE(c.select);
        EXPECT_EQ(combo.SetCurSel(c.select), c.selected);
        EXPECT_EQ(combo.GetCurSel(), c.selected);
    }
    driver.SelectComboItem(kCombo, 1);
    EXPECT_EQ(combo.GetCurSel(), 1);
    // A selection made as the user sends CBN_SELCHANGE to the owner.
    EXPECT_EQ(dialog.commands.back(), std::make_pair(kCombo, CBN_SELCHANGE));
}

TEST(DialogLayer, ListBoxesKeepTheirLinesChecksAndSelection) {
    TestDriver driver;
    ListsDialog dialog;
    driver.Open(dialog);
    ListBox& lines = dialog.Item<ListBox>(kLines);
    for (int i = 0; i < 3; ++i) lines.AddString(std::to_wstring(i));
    EXPECT_EQ(lines.SetCurSel(lines.GetCount() - 1), 2);
    lines.DeleteString(0);
    EXPECT_EQ(lines.GetText(0), L"1");
    // Deleting row 0 under selection 2 moves the selection to 1, which still holds "2";
    // ResetContent clears it to -1.
    EXPECT_EQ(lines.GetCurSel(), 1);
    lines.ResetContent();
    EXPECT_EQ(lines.GetCurSel(), -1);

    ListBox& checks = dialog.Item<ListBox>(kChecks);
    checks.AddString(L"1");
    checks.AddString(L"2");
    checks.SetCheck(1, 1);
    // A user toggle sends CLBN_CHKCHANGE; on the disabled list the user toggle of row 1 leaves its
    // check at 1.
    driver.ToggleCheckListRow(kChecks, 0);
    EXPECT_EQ(checks.GetCheck(0), 1);
    EXPECT_EQ(dialog.commands.back(), std::make_pair(kChecks, CLBN_CHKCHANGE));
    checks.EnableWindow(false);
    checks.UserToggleCheck(1);
    EXPECT_EQ(checks.GetCheck(1), 1);
}

}  // namespace
