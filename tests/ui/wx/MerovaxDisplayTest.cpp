/*
 * Drives the decoder settings dialog on a real display with simulated keys and pointer moves, and
 * checks what reaches the ini file behind it. The in-process tests build the dialog over a
 * DecoderSettingsCache that reads and writes through an IniFile in a temporary folder, run it
 * modally, and act from inside that modal run. One test measures the drop-down lists against
 * hidden probe lists in the dialog's font. Another puts a folder where the file should be, so the
 * save fails. The last runs the separate settings program and clicks where an in-process copy of
 * the dialog placed its controls.
 */
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include <wx/choice.h>
#include <wx/textctrl.h>

#include "DisplayFixture.h"
#include "XWindowFinder.h"
#include "tests/support/TestPaths.h"
#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/WindowCodes.h"
#include "decodersettings/dialog/CMerovaxSettingsDlg.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TempFolder.h"

namespace {

using M = CMerovaxSettingsDlg;
using MerovaxOnDisplay = DisplayTest;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// The file starts with a comment and dec_threads=2. End then Backspace removes that one digit
// before 4 is typed. The save keeps the existing lines in place with the new value, and appends a
// '#' block followed by each other key the expected text lists.
TEST_F(MerovaxOnDisplay, EditsThreadsSavesAndLeavesWithoutAQuestion) {
    TempFolder folder;
    WriteBytes(folder.File("Merovax.ini"), "# a comment\r\ndec_threads=2\r\n");
    IniFile store(folder.File("Merovax.ini"));
    DecoderSettingsCache cache(store);
    M dialog(cache);
    const int result = RunModal(dialog, [&] {
        CheckAndScreenshot(dialog, "CMerovaxSettingsDlg");
        ClickOn(Widget(dialog, M::kThreads));
        simulator_.Char(WXK_END);
        simulator_.Char(WXK_BACK);
        simulator_.Text("4");
        ClickOn(Widget(dialog, M::kSave));
        // Waiting on Saved() keeps the Exit click from coming before the stored value has changed.
        ASSERT_TRUE(WaitFor([&] { return dialog.Saved().dec_threads == 4; }));
        ClickOn(Widget(dialog, M::kExit));
        EXPECT_TRUE(WaitFor([&] { return dialog.IsEnded(); }));
    });
    // Exit after a successful save ends the modal run with IDOK.
    EXPECT_EQ(result, ui::IDOK);
    EXPECT_EQ(ReadBytes(folder.File("Merovax.ini")), "# a comment\r\ndec_threads=4\r\n" + std::string("\r\n#\r\n\r\n") +
                                                       "auto_select=0\r\nforce_decoder=0\r\ninit_type=1\r\n"
                                                       "max_decoders_intel=0\r\nmax_decoders_nvidia=0\r\n"
                                                       "rpc_process=0\r\nsave_nalu=0\r\nsave_stream=0\r\n");
}

// Each item of the two drop-down lists reads whole in its closed list: the list is at least as
// wide as the toolkit needs to show that item alone in the dialog's font.
TEST_F(MerovaxOnDisplay, EveryItemOfTheDropDownListsReadsWhole) {
    TempFolder folder;
    IniFile store(folder.File("Merovax.ini"));
    DecoderSettingsCache cache(store);
    M dialog(cache);
    RunModal(dialog, [&] {
        for (int id : {M::kForceDecoder, M::kInitType}) {
            auto* list = dynamic_cast<wxChoice*>(Widget(dialog, id));
            ASSERT_NE(list, nullptr);
            ASSERT_GT(list->GetCount(), 0u);
            for (unsigned i = 0; i < list->GetCount(); ++i) {
                const wxString item = list->GetString(i);
                SCOPED_TRACE(item.utf8_string());
                // A hidden probe holds only this item, so its best size is the width the toolkit
                // needs for that item alone. One probe is made per item and destroyed after its
                // check.
                auto* probe = new wxChoice(list->GetParent(), wxID_ANY);
                probe->Hide();
                probe->SetFont(list->GetFont());
                probe->Append(item);
                EXPECT_LE(probe->GetBestSize().GetWidth(), list->GetSize().GetWidth());
                // The bare text extent must also be strictly narrower than the list.
                EXPECT_LT(list->GetTextExtent(item).GetWidth(), list->GetSize().GetWidth());
                probe->Destroy();
            }
        }
        // Index 3, the fourth entry, is left showing in the closed list for the screenshot.
        dialog.Item<ui::ComboBox>(M::kForceDecoder).SetCurSel(3);
        CheckAndScreenshot(dialog, "CMerovaxSettingsDlgLongestItem");
        dialog.EndDialog(ui::IDCANCEL);
    });
}

// The save-failure box offers Retry and Cancel; Esc ends it as Cancel, and the dialog stays
// open with nothing saved.
TEST_F(MerovaxOnDisplay, EscEndsTheSaveFailureBoxAsCancel) {
    TempFolder folder;
    // A folder where the file should be: nobody, root included, can write it.
    std::filesystem::create_directory(folder.File("Merovax.ini"));
    IniFile store(folder.File("Merovax.ini"));
    DecoderSettingsCache cache(store);
    M dialog(cache);
    bool leftOpen = false;
    RunModal(dialog, [&] {
        // True only while a message box's loop is the innermost nested loop. A box that has ended,
        // or one under another loop, does not count.
        const auto boxIsInnermost = [&] {
            const auto& loops = backend_.NestedLoops();
            return !loops.empty() && loops.back().kind == ui::wx::WxBackend::LoopKind::MessageBox;
        };
        // 3 goes in as the unsaved current value, so it can be told apart from the saved value
        // checked at the end.
        dialog.Item<ui::Edit>(M::kThreads).SetWindowText(L"3");
        const wxRect save = Widget(dialog, M::kSave)->GetScreenRect();
        // The pointer rests on Save's centre and the display settles before the steps start, so
        // the first step only has to press.
        simulator_.MouseMove(save.GetX() + save.GetWidth() / 2, save.GetY() + save.GetHeight() / 2);
        Settle();
        wxLongLong deadline = 0;
        Steps person({
            [&] {
                simulator_.MouseClick();
                return true;
            },
            [&] {
                wxWindow* box = ShownMessageBox();
                if (!box || !boxIsInnermost()) return false;
                Screenshot(*box, "SaveFailureBox");
                const wxRect rect = box->GetScreenRect();
                simulator_.MouseMove(rect.GetX() + rect.GetWidth() / 2, rect.GetY() + rect.GetHeight() / 4);
                return true;
            },
            [&] {
                simulator_.Char(WXK_ESCAPE);
                // The deadline, scaled by the test's wait factor, gives the box five seconds after
                // Esc to close before the next step ends it itself.
                deadline = wxGetLocalTimeMillis() + testsupport::Scaled(std::chrono::milliseconds(5000)).count();
                return true;
            },
            // A box that stays open is ended here, so that the test goes on to say so.
            [&] {
                // Once no message box is innermost, Esc has ended it.
                if (!boxIsInnermost()) return true;
                if (wxGetLocalTimeMillis() < deadline) return false;
                leftOpen = true;
                backend_.NestedLoops().back().end();
                return true;
            },
        });
        // Reached() reports the step the sequence stopped at if the 30 s wait runs out.
        EXPECT_TRUE(WaitFor([&] { return person.Done(); }, 30000)) << "step " << person.Reached();
        EXPECT_FALSE(leftOpen);
        EXPECT_TRUE(dialog.IsOpen() && !dialog.IsEnded());
        // Nothing was stored: the saved dec_threads stays at the cache's starting 1, while the
        // field's 3 is still current.
        EXPECT_EQ(dialog.Saved().dec_threads, 1);
        EXPECT_EQ(dialog.Current().dec_threads, 3);
        dialog.EndDialog(ui::IDCANCEL);
    });
}

// The ini holds a comment, a key the dialog does not know, a blank line and one known key. After
// the real program edits max_decoders_nvidia, the file must still start with those lines, with
// only that value changed.
TEST_F(MerovaxOnDisplay, ProgramEditsTheIniFileInItsOwnFolder) {
    TempFolder folder;
    const std::string program = folder.File("merovax-settings");
    std::filesystem::copy_file(testsupport::ProgramFolder() + "/merovax-settings", program);
    const std::string ini = folder.File("Merovax.ini");
    WriteBytes(ini, "# the operator's note\r\nforeign_key=kept as it was\r\n\r\nmax_decoders_nvidia=1\r\n");

    // Where the program's controls sit: the same table on the same toolkit and fonts here.
    std::map<int, wxPoint> offsets;
    {
        TempFolder scratch;
        IniFile store(scratch.File("Merovax.ini"));
        DecoderSettingsCache cache(store);
        M model(cache);
        ASSERT_TRUE(model.Create());
        ASSERT_TRUE(WaitFor([&] { return backend_.WindowOf(model) && backend_.WindowOf(model)->IsShownOnScreen(); }));
        Settle();
        const wxPoint origin = backend_.WindowOf(model)->GetScreenPosition();
        for (int id : {M::kMaxNvidia, M::kSave, M::kExit}) {
            const wxRect rect = Widget(model, id)->GetScreenRect();
            // Each offset is the control's centre relative to the window origin. For example, a
            // 80x20 control at 40,60 in a window at 10,20 gives 70,50.
            offsets[id] = rect.GetPosition() - origin + wxPoint(rect.GetWidth() / 2, rect.GetHeight() / 2);
        }
        // The model is destroyed and the display settled before the program starts, so the window
        // found by title afterwards is the program's.
        model.DestroyWindow();
        Settle();
    }

    testsupport::ChildProgram child({program});
    int x = 0, y = 0;
    const bool shown = WaitFor([&] { return FindWindowOrigin(u8"Настройки декодера Merovax", x, y); }, 15000);
    EXPECT_TRUE(shown);
    // Without a window the clicks are skipped, but the exit wait still runs and fails if the
    // program keeps running.
    if (shown) {
        Settle();
        const auto click = [&](int id) {
            simulator_.MouseMove(x + offsets[id].x, y + offsets[id].y);
            Settle();
            simulator_.MouseClick();
            Settle();
        };
        // End then Backspace removes the single digit 1 read from the file, and 3 is typed in its
        // place.
        click(M::kMaxNvidia);
        simulator_.Char(WXK_END);
        simulator_.Char(WXK_BACK);
        simulator_.Text("3");
        Settle();
        click(M::kSave);
        // The file is reread from disk on each poll, so Exit is clicked only after the program has
        // written it.
        EXPECT_TRUE(WaitFor([&] { return IniFile(ini).GetValue("max_decoders_nvidia") == "3"; }));
        click(M::kExit);
    }
    int status = -1;
    ASSERT_TRUE(child.WaitForExit(std::chrono::seconds(10), &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const IniFile reread(ini);
    EXPECT_EQ(reread.GetValue("max_decoders_nvidia"), "3");
    const std::string text = ReadBytes(ini);
    // rfind at position 0 matches only when the text begins with these lines.
    EXPECT_EQ(text.rfind("# the operator's note\r\nforeign_key=kept as it was\r\n\r\nmax_decoders_nvidia=3\r\n", 0), 0u)
        << text;
    EXPECT_EQ(reread.GetValue("foreign_key"), "kept as it was");
}

}  // namespace
