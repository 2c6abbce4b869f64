/*
 * Tests DialogZorSettings, which edits a copy of the caller's server list (host, password, traffic
 * value, port) and writes it back only on OK. It also tests the text and closing of CAboutDlg.
 * Helpers turn entries into host and port pairs, store pairs with a fixed password and traffic
 * value, and fill the three edit fields before Add.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/dialogs/CAboutDlg.h"
#include "app/dialogs/DialogZorSettings.h"
#include "ui/Edit.h"
#include "ui/ListView.h"
#include "ui/WindowCodes.h"
#include "ui/headless/TestDriver.h"

namespace {

using Servers = std::vector<std::pair<std::string, int>>;

// Keeps host and port only, the parts the list shows and the cases compare.
Servers HostsAndPorts(const std::vector<ServerSettingsEntry>& servers) {
    Servers result;
    for (const auto& server : servers) result.emplace_back(server.host, server.port);
    return result;
}

// Every entry gets the same password and traffic value, so a test can search the list for the
// password and check that the traffic value survives.
std::vector<ServerSettingsEntry> Stored(const Servers& servers) {
    std::vector<ServerSettingsEntry> result;
    for (const auto& [host, port] : servers) result.push_back({host, "secret", 524288, port});
    return result;
}

void Fill(ui::TestDriver& driver, const wchar_t* address, const wchar_t* port, const wchar_t* password) {
    driver.Type(DialogZorSettings::kAddress, address);
    // The port field can open filled in, so it is cleared before typing.
    driver.ClearEdit(DialogZorSettings::kPort);
    driver.Type(DialogZorSettings::kPort, port);
    driver.Type(DialogZorSettings::kPassword, password);
}

TEST(DialogZorSettings, AddTakesCompleteNewEntriesOnly) {
    struct Case { const wchar_t* address; const wchar_t* port; const wchar_t* password; Servers saved; };
    const Servers before{{"Server1", 5001}};
    // The stored list with one entry appended.
    auto with = [&](std::string host, int port) {
        Servers servers = before;
        servers.emplace_back(std::move(host), port);
        return servers;
    };
    // "abc" and "0" store 5001, "  12x" gives 12, -1 and 70000 are kept as typed, and a value past
    // the int range becomes 2147483647. An entry whose host and port equal a stored one is refused
    // whatever its password, but the host comparison is case-sensitive. Any empty field refuses
    // the entry.
    const Case cases[] = {
        {L"h", L"abc", L"p", with("h", 5001)},
        {L"h", L"0", L"p", with("h", 5001)},
        {L"h", L"  12x", L"p", with("h", 12)},
        {L"h", L"-1", L"p", with("h", -1)},
        {L"h", L"70000", L"p", with("h", 70000)},
        {L"h", L"99999999999", L"p", with("h", 2147483647)},
        {L"server1", L"5001", L"p", with("server1", 5001)},
        {L"Сервер", L"5001", L"p", with("Сервер", 5001)},
        {L"Server1", L"5001", L"other", before},
        {L"", L"5001", L"p", before},
        {L"h", L"", L"p", before},
        {L"h", L"5001", L"", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.address) + L"|" + c.port + L"|" + c.password);
        std::vector<ServerSettingsEntry> servers = Stored(before);
        ui::TestDriver driver;
        DialogZorSettings dialog(&servers);
        driver.Open(dialog);
        Fill(driver, c.address, c.port, c.password);
        driver.Click(DialogZorSettings::kAdd);
        // The address stays in the field after Add, whether or not an entry was added.
        EXPECT_EQ(dialog.Item<ui::Edit>(DialogZorSettings::kAddress).GetWindowText(), c.address);
        EXPECT_EQ(dialog.Item<ui::ListView>(DialogZorSettings::kServerList).GetItemCount(),
                  static_cast<int>(c.saved.size()));
        driver.Click(ui::IDOK);
        EXPECT_EQ(dialog.Result(), ui::IDOK);
        EXPECT_EQ(HostsAndPorts(servers), c.saved);
        // The last entry, stored or new, carries the traffic value 524288.
        EXPECT_EQ(servers.back().traffic, 524288);
    }
}

TEST(DialogZorSettings, ShowsHostAndPortButNeverThePassword) {
    std::vector<ServerSettingsEntry> servers = Stored({{"Сервер", 5001}, {"b", -1}});
    ui::TestDriver driver;
    DialogZorSettings dialog(&servers);
    driver.Open(dialog);
    const auto& list = dialog.Item<ui::ListView>(DialogZorSettings::kServerList);
    // Only host and port columns; the loop also reads columns 2 and 3, which must not hold the
    // password either.
    ASSERT_EQ(list.GetColumnCount(), 2);
    EXPECT_EQ(list.GetItemText(0, 0), L"Сервер");
    EXPECT_EQ(list.GetItemText(1, 1), L"-1");
    // The port field starts with the first server's port.
    EXPECT_EQ(dialog.Item<ui::Edit>(DialogZorSettings::kPort).GetWindowText(), L"5001");
    EXPECT_TRUE(dialog.Item<ui::Edit>(DialogZorSettings::kPassword).IsPassword());
    for (int row = 0; row < list.GetItemCount(); ++row) {
        for (int column = 0; column < 4; ++column) EXPECT_EQ(list.GetItemText(row, column).find(L"secret"), std::wstring::npos);
    }
}

TEST(DialogZorSettings, DeleteRemovesTheSelectedRowsAndOnlySaveHandsTheCopyBack) {
    struct Case { std::vector<int> selected; bool addFirst; int close; Servers saved; };
    const Servers three{{"a", 1}, {"b", 2}, {"c", 3}};
    // Deleting rows 0 and 2 leaves b, and deleting with nothing selected changes nothing. In the
    // third case the added row 3 and row 1 are deleted, leaving a and c in the working copy, but
    // Escape hands none of it back.
    const Case cases[] = {
        {{0, 2}, false, ui::IDOK, {{"b", 2}}},
        {{}, false, ui::IDOK, three},
        {{1, 3}, true, ui::IDCANCEL, three},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        std::vector<ServerSettingsEntry> servers = Stored(three);
        ui::TestDriver driver;
        DialogZorSettings dialog(&servers);
        driver.Open(dialog);
        if (c.addFirst) {
            Fill(driver, L"new", L"9", L"p");
            driver.Click(DialogZorSettings::kAdd);
        }
        driver.SelectRows(DialogZorSettings::kServerList, c.selected);
        driver.Click(DialogZorSettings::kDelete);
        // F1 leaves the dialog open.
        driver.F1();
        EXPECT_TRUE(driver.HasOpenDialog());
        if (c.close == ui::IDCANCEL) {
            EXPECT_EQ(HostsAndPorts(dialog.Working()), (Servers{{"a", 1}, {"c", 3}}));
            driver.Escape();
        } else {
            driver.Click(ui::IDOK);
        }
        EXPECT_EQ(dialog.Result(), c.close);
        EXPECT_EQ(HostsAndPorts(servers), c.saved);
    }
}

// settings.txt keeps 31 servers: a 32nd is refused with a box naming the limit, and what was
// typed stays in the fields; below the limit an entry is added without a box.
TEST(DialogZorSettings, AddRefusesAThirtySecondEntryAndSaysWhy) {
    // With 30 entries the new one becomes the 31st without a box. With 31 the box names the limit,
    // the fields keep what was typed, and the list stays 31 long with h30 last.
    for (const int held : {30, 31}) {
        SCOPED_TRACE(held);
        Servers before;
        for (int k = 0; k < held; ++k) before.emplace_back("h" + std::to_string(k), 5001);
        std::vector<ServerSettingsEntry> servers = Stored(before);
        ui::TestDriver driver;
        DialogZorSettings dialog(&servers);
        driver.Open(dialog);
        Fill(driver, L"new", L"5001", L"p");
        // Answered before the click that raises the box.
        if (held == 31) driver.AnswerNextMessageBox(ui::IDOK);
        driver.Click(DialogZorSettings::kAdd);
        const auto& list = dialog.Item<ui::ListView>(DialogZorSettings::kServerList);
        EXPECT_EQ(list.GetItemCount(), 31);
        if (held == 31) {
            ASSERT_EQ(driver.MessageBoxes().size(), 1u);
            EXPECT_NE(driver.MessageBoxes()[0].text.find(L"не более 31 сервера"), std::wstring::npos);
            EXPECT_EQ(dialog.Item<ui::Edit>(DialogZorSettings::kAddress).GetWindowText(), L"new");
            EXPECT_EQ(dialog.Item<ui::Edit>(DialogZorSettings::kPassword).GetWindowText(), L"p");
        } else {
            EXPECT_TRUE(driver.MessageBoxes().empty());
        }
        driver.Click(ui::IDOK);
        EXPECT_EQ(servers.size(), 31u);
        EXPECT_EQ(servers.back().host, held == 31 ? "h30" : "new");
    }
}

// The box says where the program's sources are and which FFmpeg it runs, and promises no
// FFmpeg sources or build notes that the program does not bring.
TEST(CAboutDlg, SaysOnlyWhatIsTrueOfThisProgram) {
    std::wstring all;
    // Joins every control's text in the template, one per line, so phrases can be found across
    // controls.
    for (const ui::ControlEntry& entry : CAboutDlg::Template().controls) all += entry.text + L"\n";
    struct Case { const wchar_t* phrase; bool said; };
    const Case cases[] = {
        {L"дереве исходных текстов (см. README.md)", true},
        {L"пакета ffmpeg дистрибутива Debian", true},
        {L"apt-get source ffmpeg", true},
        {L"указания по сборке", false},
        {L"библиотеки FFmpeg в основном каталоге", false},
        {L"Некоторые поставки", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.phrase)));
        EXPECT_EQ(all.find(c.phrase) != std::wstring::npos, c.said);
    }
}

TEST(CAboutDlg, ClosesWithOkOrEscape) {
    // Enter ends the box with IDOK and Escape with IDCANCEL; either one closes it.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        ui::TestDriver driver;
        CAboutDlg dialog;
        driver.Open(dialog);
        if (escape) {
            driver.Escape();
        } else {
            driver.Enter();
        }
        EXPECT_EQ(dialog.Result(), escape ? ui::IDCANCEL : ui::IDOK);
        EXPECT_FALSE(driver.HasOpenDialog());
    }
}

}  // namespace
