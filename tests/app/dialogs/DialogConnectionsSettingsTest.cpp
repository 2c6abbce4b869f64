/*
 * Tests of DialogConnectionsSettings through a Fixture that holds the caller's block list, port,
 * users and camera renumbering, a manual clock set to kNow, and a sink that records every JPEG
 * quality the dialog sends. The dialog is built only when a test calls Open, after the test has
 * filled those records. Each test then types, clicks and scrolls on the headless driver. Checks
 * fall on the fields' text, the dialog's working copy of the users, and what OK or Cancel leaves
 * in the caller's records: password filtering, per-user rights, port bounds, address blocks,
 * remaining-time text and the quality slider.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/DialogConnectionsSettings.h"
#include "ui/Edit.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/Slider.h"
#include "ui/WindowCodes.h"
#include "ui/headless/TestDriver.h"
#include "tests/support/ManualClock.h"

namespace {

using Connections = DialogConnectionsSettings;
// Clock time in days; block start and duration use the same unit, so one day later is kNow + 1.
constexpr double kNow = 46000.25;
// One minute as a fraction of a day, 1 / 1440.
constexpr double kMinute = 1.0 / 1440;

// A user with the given password and allowed cameras {2, 4}; later tests rely on its archive and
// tele rights being set, since one click on either box clears it.
UserSettingsEntry User(const std::string& password) {
    return {password, 0, {2, 4}, 1, 1, 1, 0};
}

// The caller's records and a dialog over them, open on the headless backend.
struct Fixture {
    std::vector<BlockEntry> blocks;
    int port = 4000;
    UserSettings users;
    // First number 2 with three cameras makes the renumbering cover external 2 to 4, so the camera
    // check list has three rows standing for 2, 3 and 4.
    CameraMappingSettings mappings{2, {11, 12, 13}};
    std::vector<int> sent;
    testsupport::ManualClock clock{kNow};
    ui::TestDriver driver;
    // Optional so the dialog is constructed only in Open, after the test has filled the records it
    // copies.
    std::optional<Connections> made;

    // The dialog takes its working copies here, from what the test has set up.
    void Open() {
        // The sink appends each quality the dialog sends to `sent`; block times are read from the
        // manual clock.
        made.emplace(&blocks, &port, &users, &mappings, nullptr, [this](int quality) { sent.push_back(quality); },
                     clock);
        driver.Open(*made);
    }
    Connections& Dialog() { return *made; }
    std::wstring Text(int id) const { return made->Item<ui::Control>(id).GetWindowText(); }
    int Check(int id) const { return made->Item<ui::CheckBox>(id).GetCheck(); }
    bool PanelShown() const { return made->Item<ui::Control>(Connections::kRightsGroup).IsWindowVisible(); }
    ui::ListView& List(int id) const { return made->Item<ui::ListView>(id); }
};

TEST(DialogConnectionsSettings, PasswordFieldKeepsOnlyShortPasswordsOfLettersAndDigits) {
    struct Case { const wchar_t* typed; const wchar_t* shown; };
    // At most 8 letters or digits are kept: a ninth character, a hyphen and Ё are dropped, while
    // Я, я, 1 and Z are kept.
    const Case cases[] = {
        {L"abcdefgh", L"abcdefgh"},
        {L"abcdefghi", L"abcdefgh"},
        {L"ab-", L"ab"},
        {L"abЁ", L"ab"},
        {L"Яя1Zz", L"Яя1Zz"},
        {L"a b", L"ba"},  // the restored field has its caret at the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Fixture f;
        f.Open();
        f.driver.Type(Connections::kPassword, c.typed);
        EXPECT_EQ(f.Text(Connections::kPassword), c.shown);
    }
}

TEST(DialogConnectionsSettings, AddUserRefusesEmptyAndCaseOnlyDuplicates) {
    struct Case { const wchar_t* typed; bool added; };
    // A duplicate is found regardless of case, Latin or Cyrillic, and an empty password is
    // refused; the typed text stays in the field either way.
    const Case cases[] = {
        {L"aBC", false}, {L"пАРОЛЬ", false}, {L"abd", true}, {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Fixture f;
        f.users.users = {User("Abc"), User("\xcf\xe0\xf0\xee\xeb\xfc")};  // "Пароль"
        f.Open();
        f.driver.Type(Connections::kPassword, c.typed);
        f.driver.Click(Connections::kAddUser);
        EXPECT_EQ(f.List(Connections::kUserList).GetItemCount(), c.added ? 3 : 2);
        EXPECT_EQ(f.Text(Connections::kPassword), c.typed);
    }
}

TEST(DialogConnectionsSettings, NewUserHasEveryRightAndAllCameras) {
    Fixture f;
    f.Open();
    // The rights panel stays hidden until a user row is clicked.
    EXPECT_FALSE(f.PanelShown());
    f.driver.Type(Connections::kPassword, L"new");
    f.driver.Click(Connections::kAddUser);
    f.driver.ClickRow(Connections::kUserList, 0);
    ASSERT_TRUE(f.PanelShown());
    for (int box : {Connections::kArchive, Connections::kTele, Connections::kState, Connections::kAllCameras}) {
        EXPECT_EQ(f.Check(box), 1) << box;
    }
    // With all cameras allowed, the per-camera list is disabled.
    EXPECT_FALSE(f.Dialog().Item<ui::ListBox>(Connections::kCameraList).IsWindowEnabled());
    f.driver.Click(ui::IDOK);
    ASSERT_EQ(f.users.users.size(), 1u);
    const UserSettingsEntry& user = f.users.users[0];
    EXPECT_EQ(user.password, "new");
    EXPECT_EQ((std::vector<int>{user.allCameras, user.archive, user.tele, user.state, user.other}),
              (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST(DialogConnectionsSettings, ClickingAnotherUserStoresThePanelAndCancelSavesNothing) {
    Fixture f;
    f.users.users = {User("a"), User("b")};
    f.Open();
    f.driver.ClickRow(Connections::kUserList, 0);
    EXPECT_EQ(f.Dialog().Item<ui::ListBox>(Connections::kCameraList).GetCheck(0), 1);  // external 2
    EXPECT_EQ(f.Dialog().Item<ui::ListBox>(Connections::kCameraList).GetCheck(1), 0);
    // Clearing archive and ticking row 1 (external 3) stay on the panel until another row is
    // clicked, which stores them into the working copy.
    f.driver.Click(Connections::kArchive);
    f.driver.ToggleCheckListRow(Connections::kCameraList, 1);
    f.driver.ClickRow(Connections::kUserList, 1);
    EXPECT_EQ(f.Check(Connections::kArchive), 1);
    EXPECT_EQ(f.Dialog().WorkingUsers().users[0].archive, 0);
    EXPECT_EQ(f.Dialog().WorkingUsers().users[0].cameras, (std::vector<int>{2, 3, 4}));
    // Row -1 is a click outside every row, which hides the panel.
    f.driver.ClickRow(Connections::kUserList, -1);
    EXPECT_FALSE(f.PanelShown());
    // Cancel leaves the caller's user as it was: archive 1, cameras {2, 4}.
    f.driver.Click(ui::IDCANCEL);
    EXPECT_EQ(f.users.users[0].archive, 1);
    EXPECT_EQ(f.users.users[0].cameras, (std::vector<int>{2, 4}));
}

// The list shows only the cameras of the current renumbering (external 2 to 4 here): the
// allowed cameras outside it keep their state whatever is clicked in it.
TEST(DialogConnectionsSettings, CamerasOutsideTheShownListKeepTheirState) {
    // Rows 0 to 2 stand for external 2 to 4: toggling row 1 adds 3, toggling rows 0 and 2 drops 2
    // and adds 4, and 1, 5 and 9 stay in every case.
    struct Case { std::vector<int> toggled; std::vector<int> stored; };
    const Case cases[] = {
        {{}, {1, 2, 5, 9}},
        {{1}, {1, 2, 3, 5, 9}},
        {{0, 2}, {1, 4, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.toggled));
        Fixture f;
        f.users.users = {User("a"), User("b")};
        f.users.users[0].cameras = {1, 2, 5, 9};
        f.Open();
        f.driver.ClickRow(Connections::kUserList, 0);
        for (int row : c.toggled) f.driver.ToggleCheckListRow(Connections::kCameraList, row);
        f.driver.ClickRow(Connections::kUserList, 1);
        EXPECT_EQ(f.Dialog().WorkingUsers().users[0].cameras, c.stored);
        f.driver.Click(ui::IDOK);
        EXPECT_EQ(f.users.users[0].cameras, c.stored);
    }
}

TEST(DialogConnectionsSettings, ARowEditsTheUserItStandsFor) {
    Fixture f;
    f.users.users = {User(""), User("b")};  // a user without a password has no row
    f.Open();
    // Only user "b" has a row, so row 0 edits users[1] and leaves users[0] alone.
    ASSERT_EQ(f.List(Connections::kUserList).GetItemCount(), 1);
    f.driver.ClickRow(Connections::kUserList, 0);
    f.driver.Click(Connections::kArchive);
    f.driver.Click(ui::IDOK);
    EXPECT_EQ(f.users.users[0].archive, 1);
    EXPECT_EQ(f.users.users[1].archive, 0);
}

// User c's tele right is cleared on the panel before a and b are deleted by the menu; the panel
// hides, but c is saved with tele 0 and archive 1.
TEST(DialogConnectionsSettings, DeletingOtherUsersHidesThePanelAndKeepsTheShownRights) {
    Fixture f;
    f.users.users = {User("a"), User("b"), User("c")};
    f.Open();
    f.driver.ClickRow(Connections::kUserList, 2);
    f.driver.Click(Connections::kTele);
    f.driver.SelectRows(Connections::kUserList, {0, 1});
    f.driver.MenuKey(Connections::kUserList);
    f.driver.ChooseMenuItem(Connections::kMenuDeleteUsers);
    EXPECT_FALSE(f.PanelShown());
    f.driver.Click(ui::IDOK);
    ASSERT_EQ(f.users.users.size(), 1u);
    EXPECT_EQ(f.users.users[0].password, "c");
    EXPECT_EQ(f.users.users[0].tele, 0);
    EXPECT_EQ(f.users.users[0].archive, 1);
}

// A port the listener cannot open with the four after it is refused with a box naming the
// range; the dialog stays open and nothing of it is handed back.
TEST(DialogConnectionsSettings, PortIsBoundedZeroKeepsTheLastValueAndSaveRefusesAnUnusablePort) {
    // The accepted range is 129 to 65531, since 65531 plus four is 65535. 81, 128 and 65532 are
    // refused; 70000 is bounded to 65535 at once and then refused; an empty field or 0 saves the
    // previous 4000.
    struct Case { const wchar_t* typed; const wchar_t* shown; int saved; };
    constexpr int kRefused = 0;
    const Case cases[] = {
        {L"70000", L"65535", kRefused},
        {L"", L"", 4000},
        {L"0", L"0", 4000},
        {L"81", L"81", kRefused},
        {L"128", L"128", kRefused},
        {L"129", L"129", 129},
        {L"65531", L"65531", 65531},
        {L"65532", L"65532", kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Fixture f;
        f.Open();
        EXPECT_EQ(f.Text(Connections::kPort), L"4000");
        f.driver.ClearEdit(Connections::kPort);
        f.driver.Type(Connections::kPort, c.typed);
        EXPECT_EQ(f.Text(Connections::kPort), c.shown);
        // A user is added so the test can see whether a refused save hands anything back.
        f.driver.Type(Connections::kPassword, L"new");
        f.driver.Click(Connections::kAddUser);
        // The box must be answered before the click that raises it.
        if (c.saved == kRefused) f.driver.AnswerNextMessageBox(ui::IDOK);
        f.driver.Click(ui::IDOK);
        if (c.saved != kRefused) {
            EXPECT_TRUE(f.driver.MessageBoxes().empty());
            EXPECT_EQ(f.port, c.saved);
            EXPECT_EQ(f.users.users.size(), 1u);
            continue;
        }
        // On refusal there is exactly one box naming the range, and the dialog stays open with
        // neither port nor users written, also after Escape.
        ASSERT_EQ(f.driver.MessageBoxes().size(), 1u);
        EXPECT_NE(f.driver.MessageBoxes()[0].text.find(L"от 129 до 65531"), std::wstring::npos);
        EXPECT_TRUE(f.driver.HasOpenDialog());
        EXPECT_EQ(f.port, 4000);
        EXPECT_TRUE(f.users.users.empty());
        f.driver.Escape();
        EXPECT_EQ(f.Dialog().Result(), ui::IDCANCEL);
        EXPECT_EQ(f.port, 4000);
        EXPECT_TRUE(f.users.users.empty());
    }
}

TEST(DialogConnectionsSettings, BlockingAnAddressAddsOrRenewsOneEntry) {
    struct Case { std::wstring typed; std::size_t entries; std::string host = {}; };
    // Addresses are lower-cased and may have up to 100 characters; 101 characters, a space, a tab
    // or an empty field add nothing. entries counts the two stored entries plus any new one.
    const Case cases[] = {
        {L"192.168.0.7", 3, "192.168.0.7"},
        {L"Host.Example", 3, "host.example"},
        {std::wstring(100, L'A'), 3, std::string(100, 'a')},
        {std::wstring(101, L'a'), 2},
        {L"a b", 2},
        {L"a\tb", 2},
        {L"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Fixture f;
        // Never shown, saved back as they were.
        f.blocks = {{"192.168.0.7", 0, kNow, 10}, {"10.0.0.1", 1, 2000000, 10}};
        f.Open();
        // Neither stored entry is listed at open.
        EXPECT_EQ(f.List(Connections::kBlockList).GetItemCount(), 0);
        f.driver.Type(Connections::kAddress, c.typed);
        f.driver.Click(Connections::kBlock);
        // A second block a day later renews the same entry, moving its start to kNow + 1 rather
        // than adding another.
        f.clock.AdvanceSeconds(86400);
        f.driver.Click(Connections::kBlock);
        EXPECT_EQ(f.List(Connections::kBlockList).GetItemCount(), static_cast<int>(c.entries - 2));
        f.driver.Click(ui::IDOK);
        ASSERT_EQ(f.blocks.size(), c.entries);
        // The stored entries come back first and unchanged, even when the typed address equals the
        // first one's host.
        EXPECT_EQ(f.blocks[0].action, 0);
        EXPECT_EQ(f.blocks[1].start, 2000000);
        if (c.entries == 3) {
            EXPECT_EQ(f.blocks[2].host, c.host);
            EXPECT_EQ(f.blocks[2].start, kNow + 1);
            // A new block lasts 99999 days, which the list shows as "-".
            EXPECT_EQ(f.blocks[2].duration, 99999);
            EXPECT_EQ(f.List(Connections::kBlockList).GetItemText(0, 2), L"-");
        }
    }
}

TEST(DialogConnectionsSettings, RemainingTimeShowsDaysHoursAndMinutes) {
    struct Case { double days; const wchar_t* text; };
    // Negative time shows "-" and zero an empty text. Up to 350 days shows days, hours and
    // minutes, with minutes truncated (7.5 shows 7) and a zero part left out. Past 350 days shows
    // "-".
    const Case cases[] = {
        {-0.001, L"-"},
        {0, L""},
        {350, L"350 д. "},
        {349 + 5 / 24.0 + 7.5 * kMinute, L"349 д. 5 ч. 7 мин."},
        {350.001, L"-"},
        {99999, L"-"},
        {2 / 24.0 + 0.5 * kMinute, L"2 ч. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(Connections::FormatRemainingTime(c.days), c.text);
    }
    // Ten minutes as a day fraction may not come back as exactly ten minutes, so 9 is accepted
    // too.
    const std::wstring tenMinutes = Connections::FormatRemainingTime(10 * kMinute);
    EXPECT_TRUE(tenMinutes == L"9 мин." || tenMinutes == L"10 мин.") << tenMinutes;
}

TEST(DialogConnectionsSettings, ExpiredBlocksAreHiddenAndFreshOnesShowTheirTime) {
    Fixture f;
    // "old" ended half a day before kNow; only "fresh" is listed, but all three entries are kept.
    f.blocks = {{"old", 1, kNow - 1, 0.5}, {"fresh", 1, kNow, 10 * kMinute}, {"odd", 1, kNow, 1000001}};
    f.Open();
    ASSERT_EQ(f.List(Connections::kBlockList).GetItemCount(), 1);
    EXPECT_EQ(f.List(Connections::kBlockList).GetItemText(0, 0), L"fresh");
    EXPECT_EQ(f.List(Connections::kBlockList).GetItemText(0, 1), L"Блокирован");
    const std::wstring left = f.List(Connections::kBlockList).GetItemText(0, 2);
    EXPECT_TRUE(left == L"9 мин." || left == L"10 мин.") << left;
    f.driver.SelectRows(Connections::kBlockList, {0});
    f.driver.MenuKey(Connections::kBlockList);
    // Deleting the listed entry drops only "fresh"; the two unlisted entries are saved back in
    // their order.
    f.driver.ChooseMenuItem(Connections::kMenuDeleteBlocks);
    f.driver.Click(ui::IDOK);
    ASSERT_EQ(f.blocks.size(), 2u);
    EXPECT_EQ(f.blocks[1].host, "odd");
}

TEST(DialogConnectionsSettings, SliderSendsItsPositionAtOnceAlsoOnCancel) {
    Fixture f;
    f.users.jpegQuality = 5;
    f.Open();
    // A stored quality of 5 opens the slider at 20.
    EXPECT_EQ(f.Dialog().Item<ui::Slider>(Connections::kJpegSlider).GetPos(), 20);
    EXPECT_EQ(f.Text(Connections::kJpegLabel), L"20");
    struct Step { int code; int thumb; int value; };
    // Line and page steps move by one, thumb track and thumb position take the thumb's value,
    // SB_RIGHT goes to 100 and SB_ENDSCROLL keeps the position; each step updates the label and
    // sends at once.
    const Step steps[] = {
        {ui::SB_LINERIGHT, 0, 21}, {ui::SB_PAGERIGHT, 0, 22}, {ui::SB_LINELEFT, 0, 21},
        {ui::SB_THUMBTRACK, 90, 90}, {ui::SB_RIGHT, 0, 100}, {ui::SB_THUMBPOSITION, 90, 90}, {ui::SB_ENDSCROLL, 0, 90},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.code);
        f.driver.Scroll(Connections::kJpegSlider, step.code, step.thumb);
        EXPECT_EQ(f.Text(Connections::kJpegLabel), std::to_wstring(step.value));
        EXPECT_EQ(f.sent.back(), step.value);
    }
    // Cancel undoes nothing that was sent: the last value sent stays 90 while the stored quality
    // stays 5.
    f.driver.Click(ui::IDCANCEL);
    EXPECT_EQ(f.sent.back(), 90);
    EXPECT_EQ(f.users.jpegQuality, 5);
}

TEST(DialogConnectionsSettings, UnmovedSliderSavesTheStoredQualityAndWorksWithoutASink) {
    std::vector<BlockEntry> blocks;
    int port = 5005;
    UserSettings users;
    users.jpegQuality = 5;
    users.checkPasswords = 1;
    ui::TestDriver driver;
    // Built from four arguments, with no quality sink.
    Connections dialog(&blocks, &port, &users, nullptr);
    driver.Open(dialog);
    EXPECT_EQ(dialog.Item<ui::CheckBox>(Connections::kCheckPasswords).GetCheck(), 1);
    driver.Click(Connections::kCheckPasswords);
    // An unmoved slider saves the stored 5, not its position of 20; the password check box was
    // toggled from 1 to 0.
    driver.Click(ui::IDOK);
    EXPECT_EQ(users.jpegQuality, 5);
    EXPECT_EQ(users.checkPasswords, 0);

    Connections moved(&blocks, &port, &users, nullptr);
    driver.Open(moved);
    // Once moved, the slider's position is what OK saves.
    driver.Scroll(Connections::kJpegSlider, ui::SB_THUMBTRACK, 70);
    driver.Click(ui::IDOK);
    EXPECT_EQ(users.jpegQuality, 70);
}

}  // namespace
