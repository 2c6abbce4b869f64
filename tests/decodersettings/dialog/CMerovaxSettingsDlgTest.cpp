/*
 * Tests drive the Merovax settings dialog through a headless driver, each over a fresh fixture
 * that owns a temporary Merovax.ini, an IniFile read from it, a settings cache over that store and
 * the dialog over the cache. Message-box answers are queued on the driver before the click that
 * raises them, and the driver records every box shown. The cases cover the defaults with no file,
 * when leaving asks about unsaved changes, auto select turning off the manual decoder choice,
 * limits and fallbacks applied on save, a failing save with retry, and two dialogs sharing one
 * file.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/WindowCodes.h"
#include "ui/headless/TestDriver.h"
#include "decodersettings/dialog/CMerovaxSettingsDlg.h"
#include "tests/support/TempFolder.h"

namespace {

using M = CMerovaxSettingsDlg;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// A dialog over its own Merovax.ini (null: no file), open on the headless backend.
struct Fixture {
    // The file is written only for non-null contents, and the store is read before the dialog
    // opens, so the dialog starts from whatever the file held, or from defaults when there is no
    // file.
    explicit Fixture(const char* contents) {
        if (contents) WriteBytes(Path(), contents);
        store = IniFile(Path());
        driver.Open(dialog);
    }
    std::string Path() const { return folder.File("Merovax.ini"); }
    std::wstring Text(int id) const { return dialog.Item<ui::Edit>(id).GetWindowText(); }
    void SetField(int id, const wchar_t* text) {
        driver.ClearEdit(id);
        driver.Type(id, text);
    }
    // Presses "Выход" answering a question with Cancel: true when one was asked.
    bool ExitAsks() {
        // The box count is taken before the click because the driver keeps every box ever shown.
        // The queued Cancel means a question, when asked, keeps the dialog open.
        const std::size_t before = driver.MessageBoxes().size();
        driver.AnswerNextMessageBox(ui::IDCANCEL);
        driver.Click(M::kExit);
        return driver.MessageBoxes().size() != before;
    }

    // Members are built in declaration order: the folder exists before the constructor body calls
    // Path(), and the dialog is built last, over the cache that is built over the store.
    TempFolder folder;
    IniFile store;
    DecoderSettingsCache cache{store};
    ui::TestDriver driver;
    M dialog{cache};
};

// With no file, one save writes all nine keys, sorted by name, after a leading "#" line. init_type
// is written as 1 while its list shows entry 0, and leaving straight after the save asks nothing
// and ends with IDOK.
TEST(CMerovaxSettingsDlg, NoFileShowsDefaultsAndSavingCreatesTheNineKeys) {
    Fixture f(nullptr);
    EXPECT_EQ(f.dialog.Item<ui::CheckBox>(M::kAutoSelect).GetCheck(), 0);
    EXPECT_TRUE(f.dialog.Item<ui::ComboBox>(M::kForceDecoder).IsWindowEnabled());
    EXPECT_EQ(f.dialog.Item<ui::ComboBox>(M::kForceDecoder).GetCurSel(), 0);
    EXPECT_EQ(f.dialog.Item<ui::ComboBox>(M::kInitType).GetCurSel(), 0);
    EXPECT_EQ(f.Text(M::kThreads), L"1");
    EXPECT_EQ(f.Text(M::kMaxNvidia), L"0");
    EXPECT_NE(f.Text(M::kHelp).find(L"\r\n--\r\n"), std::wstring::npos);
    f.driver.Click(M::kSave);
    EXPECT_EQ(ReadBytes(f.Path()),
              "\r\n#\r\n\r\nauto_select=0\r\ndec_threads=1\r\nforce_decoder=0\r\ninit_type=1\r\n"
              "max_decoders_intel=0\r\nmax_decoders_nvidia=0\r\nrpc_process=0\r\nsave_nalu=0\r\nsave_stream=0\r\n");
    f.driver.Click(M::kExit);
    EXPECT_TRUE(f.driver.MessageBoxes().empty());
    EXPECT_EQ(f.dialog.Result(), ui::IDOK);
}

// Each case gets its own fixture and file, and leaving is checked once its action has run.
TEST(CMerovaxSettingsDlg, LeavingAsksOnlyWhenAValueDiffersFromTheSavedOnes) {
    using Action = std::function<void(Fixture&)>;
    struct Case { const char* name; const char* file; Action action; bool asks; };
    const Case cases[] = {
        {"nothing changed", "dec_threads=2\n", [](Fixture&) {}, false},
        {"auto select on", nullptr, [](Fixture& f) { f.driver.Click(M::kAutoSelect); }, true},
        {"auto select on and off", nullptr,
         [](Fixture& f) {
             f.driver.Click(M::kAutoSelect);
             f.driver.Click(M::kAutoSelect);
         },
         false},
        {"stored auto select 5", "auto_select=5\n", [](Fixture&) {}, true},
        {"defaults after save_stream 1", "save_stream=1\n", [](Fixture& f) { f.driver.Click(M::kDefaults); }, true},
        {"threads typed back", "dec_threads=2\n",
         [](Fixture& f) {
             f.SetField(M::kThreads, L"3");
             f.SetField(M::kThreads, L"2");
         },
         false},
        {"20 threads saved", nullptr,
         [](Fixture& f) {
             // The file gets 16 here (see the next test) while the field still shows 20, yet
             // leaving does not ask.
             f.SetField(M::kThreads, L"20");
             f.driver.Click(M::kSave);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.file);
        c.action(f);
        EXPECT_EQ(f.ExitAsks(), c.asks);
        EXPECT_EQ(f.dialog.IsEnded(), !c.asks);
        // After the question, a queued OK plus Escape ends the dialog with IDCANCEL.
        if (c.asks) {
            EXPECT_EQ(f.driver.MessageBoxes().back().text,
                      L"Есть несохраненные изменения. Игнорировать изменения и выйти?");
            f.driver.AnswerNextMessageBox(ui::IDOK);
            f.driver.Escape();
            EXPECT_EQ(f.dialog.Result(), ui::IDCANCEL);
        }
    }
}

TEST(CMerovaxSettingsDlg, AutoSelectDisablesTheManualChoice) {
    Fixture f(nullptr);
    f.driver.Click(M::kAutoSelect);
    EXPECT_FALSE(f.dialog.Item<ui::ComboBox>(M::kForceDecoder).IsWindowEnabled());
    f.driver.Click(M::kAutoSelect);
    EXPECT_TRUE(f.dialog.Item<ui::ComboBox>(M::kForceDecoder).IsWindowEnabled());
}

// A field without a number, or with one outside the 32-bit range, takes its own fallback (1
// for the threads, 0 for a maximum); the other fields keep what was typed.
TEST(CMerovaxSettingsDlg, SavedFileHoldsTheLimitedOrFallenBackValues) {
    // saved lists dec_threads, max_decoders_nvidia and max_decoders_intel from the reread file.
    // For example, 20 threads are saved as 16, and 2147483648 is one past the 32-bit limit, so
    // that maximum falls back to 0.
    struct Case { const wchar_t* threads; const wchar_t* nvidia; const wchar_t* intel; const char* saved; };
    const Case cases[] = {
        {L"20", L"3", L"5", "16 3 5"},
        {L"4", L"", L"2", "4 0 2"},
        {L"4", L"99999999999", L"2", "4 0 2"},
        {L"4", L"2147483647", L"2", "4 2147483647 2"},
        {L"4", L"2147483648", L"2", "4 0 2"},
        {L"", L"3", L"2", "1 3 2"},
        {L"99999999999", L"3", L"2", "1 3 2"},
        {L"4", L"3", L"", "4 3 0"},
        {L"4", L"3", L"4294967296", "4 3 0"},
        {L"", L"", L"", "1 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.saved));
        // The file starts with a comment line and an intel maximum of 5, which each case's typed
        // value replaces.
        Fixture f("# comment\nmax_decoders_intel=5\n");
        f.SetField(M::kThreads, c.threads);
        f.SetField(M::kMaxNvidia, c.nvidia);
        f.SetField(M::kMaxIntel, c.intel);
        f.driver.Click(M::kSave);
        const IniFile reread(f.Path());
        EXPECT_EQ(reread.GetValue("dec_threads") + " " + reread.GetValue("max_decoders_nvidia") + " " +
                      reread.GetValue("max_decoders_intel"),
                  c.saved);
        // The fields keep exactly what was typed even when the file holds a limited or fallback
        // value, and leaving afterwards asks nothing.
        EXPECT_EQ(f.Text(M::kThreads), c.threads);
        EXPECT_EQ(f.Text(M::kMaxNvidia), c.nvidia);
        EXPECT_EQ(f.Text(M::kMaxIntel), c.intel);
        EXPECT_FALSE(f.ExitAsks());
    }
}

TEST(CMerovaxSettingsDlg, DefaultsThenSaveWritesSaveStreamZero) {
    Fixture f("save_stream=1\nforce_decoder=7\n");
    // A stored force_decoder of 7 leaves the decoder list with no selection (-1).
    EXPECT_EQ(f.dialog.Item<ui::ComboBox>(M::kForceDecoder).GetCurSel(), -1);
    f.driver.Click(M::kDefaults);
    f.driver.Click(M::kSave);
    EXPECT_EQ(IniFile(f.Path()).GetValue("save_stream"), "0");
    EXPECT_FALSE(f.ExitAsks());
}

TEST(CMerovaxSettingsDlg, SaveFailureOffersRetryUntilCancelAndKeepsTheSavedValues) {
    Fixture f("dec_threads=2\n");
    // The file is made read-only so that every save attempt fails.
    std::filesystem::permissions(f.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    f.SetField(M::kThreads, L"3");
    // Retry repeats the attempt and Cancel ends it, so exactly two boxes are shown.
    f.driver.AnswerNextMessageBox(ui::IDRETRY);
    f.driver.AnswerNextMessageBox(ui::IDCANCEL);
    f.driver.Click(M::kSave);
    ASSERT_EQ(f.driver.MessageBoxes().size(), 2u);
    for (const auto& box : f.driver.MessageBoxes()) {
        EXPECT_EQ(box.text, L"Ошибка сохранения параметров! Возможно, нет доступа к файлу Merovax.ini.");
        EXPECT_EQ(box.type & ui::MB_TYPEMASK, ui::MB_RETRYCANCEL);
    }
    // The saved values and the file stay at 2, so the typed 3 still counts as unsaved and leaving
    // asks.
    EXPECT_EQ(f.dialog.Saved().dec_threads, 2);
    EXPECT_EQ(ReadBytes(f.Path()), "dec_threads=2\n");
    EXPECT_TRUE(f.ExitAsks());
}

TEST(CMerovaxSettingsDlg, TwoCopiesMayRunAndTheLaterSaveWins) {
    Fixture first("dec_threads=2\n");
    // The second dialog has its own store and cache over the same path, and nothing stops both
    // being open. Whichever saves last sets the file.
    IniFile otherStore(first.Path());
    DecoderSettingsCache otherCache(otherStore);
    M second(otherCache);
    ui::TestDriver otherDriver;
    otherDriver.Open(second);
    first.SetField(M::kThreads, L"3");
    otherDriver.ClearEdit(M::kThreads);
    otherDriver.Type(M::kThreads, L"5");
    first.driver.Click(M::kSave);
    otherDriver.Click(M::kSave);
    EXPECT_EQ(IniFile(first.Path()).GetValue("dec_threads"), "5");
}

}  // namespace
