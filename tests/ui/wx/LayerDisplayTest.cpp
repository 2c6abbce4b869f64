/*
 * Tests the ui layer on the wx backend against a live display. Wide table texts must grow clear of
 * their neighbours. Keys, close boxes and message boxes must give the Windows command codes, and a
 * window closed under its owned modal dialog must end that dialog. List boxes and check lists must
 * mirror their rows, checks and selection. Posts from other threads, timers, slider keys, context
 * menus and tray icon clicks must reach the handlers of a recording dialog.
 */
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <wx/checklst.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/taskbar.h>

#include "../../support/ChildProgram.h"
#include "DisplayFixture.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/Slider.h"
#include "ui/TrayIcon.h"
#include "ui/WindowCodes.h"

namespace {

using namespace ui;

// Control ids shared by the table in WideTextsResource and the tests that look up their widgets.
constexpr int kList = 1004;
constexpr int kAutoscroll = 1038;
constexpr int kSlider = 1039;
// Private message numbers above WM_USER: one for the tray icon's reports and one for posts from
// another thread. LayerDialog records the lParam of each.
constexpr unsigned kTrayMessage = WM_USER + 10;
constexpr unsigned kClientsChanged = WM_USER + 11;

// Texts of the tables that the dialog font makes wider than their controls, beside their
// neighbours; no default push button, as in the decoder settings dialog.
DialogResource WideTextsResource() {
    // Sizes and positions are in dialog units, not pixels. The layout turns them into pixels with
    // the font named here, and at that size these texts need more room than the table gives.
    return DialogResource{102, L"Vantrel", 586, 237, 8, L"MS Shell Dlg", kMinimizeBox, {
        {kNoId, ControlKind::Label, L"Журнал событий", 6, 30, 58, 8},
        {kAutoscroll, ControlKind::CheckBox, L"Прокрутка", 72, 30, 53, 10},
        {kNoId, ControlKind::Label, L"Подключенные клиенты", 360, 30, 85, 8},
        {kList, ControlKind::ListView, L"", 360, 42, 222, 84},
        {1003, ControlKind::CheckBox, L"Запуск декодирования в отдельном процессе", 12, 144, 172, 10},
        {kNoId, ControlKind::GroupBox, L"Подсказки", 204, 132, 354, 100},
        {1009, ControlKind::PushButton, L"Сохранить", 120, 204, 78, 18},
        {kSlider, ControlKind::Slider, L"", 229, 17, 83, 12, kNoTicks},
    }};
}

// A dialog built from WideTextsResource that records what reaches its handlers, so that the tests
// can compare it with the input they gave.
class LayerDialog : public Dialog {
public:
    LayerDialog() : Dialog(WideTextsResource()) {}
    // Each field collects one kind of event as it arrives: command ids, the context menu count,
    // the lParams of tray and posted messages, timer ids, and the code and position of each slider
    // scroll.
    std::vector<int> commands;
    int contextMenus = 0;
    std::vector<std::intptr_t> trayMessages;
    std::vector<std::intptr_t> posted;
    std::vector<int> timers;
    std::vector<std::pair<int, int>> scrolls;

protected:
    bool OnCommand(int id, int code) override {
        commands.push_back(id);
        // Passed on to the base handler, which is what ends the dialog on IDOK in the test below.
        return Dialog::OnCommand(id, code);
    }
    void OnContextMenu(Control*, Point) override { ++contextMenus; }
    std::intptr_t OnMessage(unsigned message, std::uintptr_t, std::intptr_t lParam) override {
        if (message == kTrayMessage) trayMessages.push_back(lParam);
        if (message == kClientsChanged) posted.push_back(lParam);
        return 0;
    }
    void OnTimer(int id) override {
        timers.push_back(id);
        // Killed on its first tick, so the timer list holds one entry even if the wait lasts
        // longer than the period.
        KillTimer(id);
    }
    void OnHScroll(Control& control, int code, int position) override {
        // Only scrolls of the slider are recorded; scrolls of any other control are ignored.
        if (control.Id() == kSlider) scrolls.emplace_back(code, position);
    }
};

using LayerOnDisplay = DisplayTest;

// An error the toolkit logs is written to standard error. Its default shows a modal box at the
// next idle time or at clean-up, which would hold a stop on a display nobody sees.
TEST_F(LayerOnDisplay, AToolkitErrorGoesToStandardErrorNotToABox) {
    // Standard error is captured before logging, and the active log is flushed so that the message
    // is written before the capture ends.
    testing::internal::CaptureStderr();
    wxLogError("a toolkit error of the test's own");
    wxLog::FlushActive();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a toolkit error of the test's own"), std::string::npos);
}

TEST_F(LayerOnDisplay, WideTextsGrowAndClearTheirNeighbours) {
    LayerDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(dialog)->IsShownOnScreen(); }));
    // Checks that each text fits its widget and that the grown widgets clear their neighbours. The
    // dialog is shown modelessly, with no loop of its own.
    CheckAndScreenshot(dialog, "WideTexts");
    dialog.DestroyWindow();
}

TEST_F(LayerOnDisplay, ModelessDialogGetsWindowsCommandsFromKeysAndTheCloseBox) {
    LayerDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(dialog)->IsShownOnScreen(); }));
    // The click puts the focus on the list view, which is not a push button, so Enter falls to the
    // dialog.
    ClickOn(Widget(dialog, kList));
    simulator_.Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !dialog.commands.empty(); }));
    // Without a default push button Enter gives IDOK, which ends the dialog.
    EXPECT_EQ(dialog.commands, std::vector<int>{IDOK});
    EXPECT_FALSE(dialog.IsOpen());

    LayerDialog other;
    ASSERT_TRUE(other.Create());
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(other)->IsShownOnScreen(); }));
    // Enter on a push button with the focus clicks that button.
    Widget(other, 1009)->SetFocus();
    Settle();
    simulator_.Char(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !other.commands.empty(); }));
    // Closing the window through wx stands for the close box; it arrives as IDCANCEL, after the
    // button's id.
    backend_.WindowOf(other)->Close();
    ASSERT_TRUE(WaitFor([&] { return !other.IsOpen(); }));
    EXPECT_EQ(other.commands, (std::vector<int>{1009, IDCANCEL}));
}

// A box with a Cancel button ends as Cancel on Esc and on its close box, as on Windows; Enter
// takes its first button.
TEST_F(LayerOnDisplay, EscAndTheCloseBoxEndABoxWithCancelAsCancel) {
    // Each case opens a fresh dialog and a message box from it, gives one input and expects the
    // answer for it.
    enum class Input { Esc, CloseBox, Enter };
    struct Case { const char* name; unsigned type; Input input; int answer; };
    const Case cases[] = {
        {"Retry/Cancel, Esc", MB_RETRYCANCEL | MB_ICONWARNING, Input::Esc, IDCANCEL},
        {"Retry/Cancel, close box", MB_RETRYCANCEL | MB_ICONWARNING, Input::CloseBox, IDCANCEL},
        {"Retry/Cancel, Enter", MB_RETRYCANCEL | MB_ICONWARNING, Input::Enter, IDRETRY},
        {"OK/Cancel, Esc", MB_OKCANCEL, Input::Esc, IDCANCEL},
        {"OK/Cancel, close box", MB_OKCANCEL, Input::CloseBox, IDCANCEL},
        {"OK/Cancel, Enter", MB_OKCANCEL, Input::Enter, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerDialog dialog;
        ASSERT_TRUE(dialog.Create());
        ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(dialog)->IsShownOnScreen(); }));
        int answer = -1;
        bool leftOpen = false;
        wxLongLong deadline = 0;
        // The box's own loop runs inside MessageBox, so the input comes from timer steps while
        // WaitFor below keeps the outer loop turning.
        Steps person({
            [&] {
                // Called after the step returns, so that this timer handler does not itself block
                // inside the box's loop.
                wxTheApp->CallAfter([&] { answer = dialog.MessageBox(L"Текст", L"Vantrel", c.type); });
                return true;
            },
            [&] {
                wxWindow* box = ShownMessageBox();
                if (!box) return false;
                const wxRect rect = box->GetScreenRect();
                // The pointer rests over the upper part of the box, so that keys reach it even
                // with no window manager.
                simulator_.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 4);
                return true;
            },
            [&] {
                if (c.input == Input::CloseBox) {
                    ShownMessageBox()->Close();
                } else {
                    simulator_.Char(c.input == Input::Esc ? WXK_ESCAPE : WXK_RETURN);
                }
                // The deadline starts with the input, so the next step waits up to five scaled
                // seconds for an answer.
                deadline = wxGetLocalTimeMillis() + testsupport::Scaled(std::chrono::milliseconds(5000)).count();
                return true;
            },
            // A box that stays open is ended with its window, so that the test goes on to say so.
            [&] {
                if (answer != -1) return true;
                if (wxGetLocalTimeMillis() < deadline) return false;
                leftOpen = true;
                dialog.DestroyWindow();
                return true;
            },
        });
        // The 30 seconds, scaled like every wait, cover the ticks of all the steps plus the
        // five-second wait for the answer.
        EXPECT_TRUE(WaitFor([&] { return person.Done(); }, 30000)) << "step " << person.Reached();
        EXPECT_FALSE(leftOpen);
        EXPECT_EQ(answer, c.answer);
        dialog.DestroyWindow();
        // Lets the destroyed windows go before the next case creates its own.
        Settle();
    }
}

// A window closed while a dialog it owns runs its loop (a stop, the display lost): the
// dialog ends, and each window is deleted once, though the owner went first.
TEST_F(LayerOnDisplay, AWindowClosedUnderItsOwnedDialogEndsItAndEachWindowGoesOnce) {
    LayerDialog owner;
    ASSERT_TRUE(owner.Create());
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(owner)->IsShownOnScreen(); }));
    Dialog owned(DialogResource{111, L"Owned", 120, 40, 8, L"MS Shell Dlg", 0, {
        {IDOK, ControlKind::DefPushButton, L"OK", 60, 20, 50, 14},
    }}, &owner);
    // Runs inside the loop of owned.DoModal: once the owned dialog is on screen, its owner is
    // destroyed beneath it.
    wxTheApp->CallAfter([&] {
        EXPECT_TRUE(WaitFor([&] { return backend_.WindowOf(owned) && backend_.WindowOf(owned)->IsShownOnScreen(); }));
        owner.DestroyWindow();
    });
    // The owned dialog's DoModal ends with IDCANCEL when its owner is destroyed, even though no
    // button was pressed.
    EXPECT_EQ(owned.DoModal(), IDCANCEL);
    EXPECT_FALSE(owner.IsOpen());
    // The windows that went are deleted here.
    Settle();
}

class ListsDialog : public Dialog {
public:
    static constexpr int kLog = 1001;
    static constexpr int kChecks = 1002;
    ListsDialog()
        : Dialog(DialogResource{110, L"Lists", 200, 120, 8, L"MS Shell Dlg", 0, {
              {kLog, ControlKind::ListBox, L"", 6, 6, 90, 100},
              {kChecks, ControlKind::CheckListBox, L"", 102, 6, 90, 100},
          }}) {}
};

TEST_F(LayerOnDisplay, ListBoxRowsChecksAndSelectionReachTheWidgets) {
    ListsDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(dialog)->IsShownOnScreen(); }));
    auto& log = dialog.Item<ListBox>(ListsDialog::kLog);
    auto* logWidget = static_cast<wxListBox*>(Widget(dialog, ListsDialog::kLog));
    for (const wchar_t* line : {L"one", L"two", L"three"}) {
        log.AddString(line);
        // Selecting the last row after each add leaves row 2 selected at the end.
        log.SetCurSel(log.GetCount() - 1);
    }
    EXPECT_EQ(logWidget->GetCount(), 3u);
    EXPECT_EQ(logWidget->GetString(2), wxString(L"three"));
    EXPECT_EQ(logWidget->GetSelection(), 2);
    log.SetCurSel(0);
    EXPECT_EQ(logWidget->GetSelection(), 0);
    // -1 clears the selection, which wx reports as wxNOT_FOUND, and the rows stay.
    log.SetCurSel(-1);
    EXPECT_EQ(logWidget->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(logWidget->GetCount(), 3u);
    // With redraw off the widget keeps what it shows until redraw is on again.
    log.SetRedraw(false);
    log.ResetContent();
    log.AddString(L"kept");
    log.SetCurSel(0);
    EXPECT_EQ(logWidget->GetCount(), 3u);
    log.SetRedraw(true);
    EXPECT_EQ(logWidget->GetCount(), 1u);
    EXPECT_EQ(logWidget->GetString(0), wxString(L"kept"));
    // The selection set while redraw was off reaches the widget together with the rows.
    EXPECT_EQ(logWidget->GetSelection(), 0);

    auto& checks = dialog.Item<ListBox>(ListsDialog::kChecks);
    auto* checksWidget = static_cast<wxCheckListBox*>(Widget(dialog, ListsDialog::kChecks));
    checks.AddString(L"1");
    checks.AddString(L"2");
    // SetCheck takes the row, then 1 for checked or 0 for unchecked.
    checks.SetCheck(1, 1);
    EXPECT_FALSE(checksWidget->IsChecked(0));
    EXPECT_TRUE(checksWidget->IsChecked(1));
    checks.SetCurSel(0);
    EXPECT_EQ(checksWidget->GetSelection(), 0);
    EXPECT_TRUE(checksWidget->IsChecked(1));
    checks.SetCheck(1, 0);
    EXPECT_FALSE(checksWidget->IsChecked(1));
    EXPECT_EQ(checksWidget->GetCount(), 2u);
    dialog.DestroyWindow();
}

TEST_F(LayerOnDisplay, OneRightClickGivesOneContextMenu) {
    LayerDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(dialog)->IsShownOnScreen(); }));
    dialog.Item<ListView>(kList).InsertItem(0, L"127.0.0.1");
    ClickOn(Widget(dialog, kList), wxMOUSE_BTN_RIGHT);
    EXPECT_TRUE(WaitFor([&] { return dialog.contextMenus > 0; }));
    Settle();
    // Settle lets any later event arrive, so a second menu would be counted here.
    EXPECT_EQ(dialog.contextMenus, 1);
    dialog.DestroyWindow();
}

TEST_F(LayerOnDisplay, PostsFromAnotherThreadTimersAndSliderKeysArrive) {
    LayerDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(dialog)->IsShownOnScreen(); }));
    auto poster = dialog.GetPoster();
    // The thread posts all three messages and is joined before the loop runs again, so they wait
    // in the queue and arrive in the order they were posted.
    std::thread([poster] {
        for (int i = 0; i < 3; ++i) poster->Post(kClientsChanged, 0, i);
    }).join();
    EXPECT_TRUE(WaitFor([&] { return dialog.posted.size() == 3; }));
    EXPECT_EQ(dialog.posted, (std::vector<std::intptr_t>{0, 1, 2}));

    // An id of the test's own choosing, with a 10 ms period; the same id must reach OnTimer.
    dialog.SetTimer(103, 10);
    EXPECT_TRUE(WaitFor([&] { return !dialog.timers.empty(); }));
    EXPECT_EQ(dialog.timers, std::vector<int>{103});

    Slider& slider = dialog.Item<Slider>(kSlider);
    // A range of 20 to 100 with the position at 50, so one Right key should give 51.
    slider.SetRange(20, 100);
    slider.SetPos(50);
    backend_.WidgetOf(slider)->SetFocus();
    Settle();
    simulator_.Char(WXK_RIGHT);
    EXPECT_TRUE(WaitFor([&] { return !dialog.scrolls.empty(); }));
    ASSERT_FALSE(dialog.scrolls.empty());
    // The key arrives as one line step to the right, carrying the new position.
    EXPECT_EQ(dialog.scrolls[0], std::make_pair(SB_LINERIGHT, 51));
    EXPECT_EQ(slider.GetPos(), 51);

    dialog.DestroyWindow();
    // Once the window is gone the poster refuses further posts, and Post gives false.
    EXPECT_FALSE(poster->Post(kClientsChanged, 0, 9));
}

TEST_F(LayerOnDisplay, TrayIconWithoutAHostIsUnavailable) {
    LayerDialog dialog;
    ASSERT_TRUE(dialog.Create());
    TrayIcon tray(dialog, kTrayMessage);
    // With no tray host on the display, the icon cannot be added and stays hidden.
    EXPECT_FALSE(tray.Add(140, L"Vantrel"));
    EXPECT_FALSE(tray.IsShown());
    dialog.DestroyWindow();
}

TEST_F(LayerOnDisplay, TrayIconWithAHostReportsEachClickOnce) {
    // A tray host at the top left corner of the screen, one icon high.
    testsupport::ChildProgram trayer({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                                      "--width", "64", "--heighttype", "pixel", "--height", "32", "--SetDockType",
                                      "false", "--SetPartialStrut", "false"});
    // The host needs a moment to start; wx reports a tray as available only once the host runs.
    ASSERT_TRUE(WaitFor([] { return wxTaskBarIcon::IsAvailable(); }));
    LayerDialog dialog;
    ASSERT_TRUE(dialog.Create());
    TrayIcon tray(dialog, kTrayMessage);
    ASSERT_TRUE(tray.Add(140, L"Vantrel"));
    Settle();
    // The point 16,16 lies inside the host's 64 by 32 pixel area at the top left, where the one
    // icon sits.
    simulator_.MouseMove(16, 16);
    Settle();
    // A double click and then a right press should give exactly one tray message each, each
    // carrying its mouse message as lParam.
    simulator_.MouseDblClick();
    EXPECT_TRUE(WaitFor([&] { return !dialog.trayMessages.empty(); }));
    simulator_.MouseClick(wxMOUSE_BTN_RIGHT);
    EXPECT_TRUE(WaitFor([&] { return dialog.trayMessages.size() >= 2; }));
    Settle();
    EXPECT_EQ(dialog.trayMessages,
              (std::vector<std::intptr_t>{WM_LBUTTONDBLCLK, WM_RBUTTONDOWN}));
    tray.Remove();
    dialog.DestroyWindow();
}

}  // namespace
