/*
 * Table-driven checks of DialogCameraMappings on the headless TestDriver. Each case stores a first
 * external number and a camera list, opens the dialog over them with a list of available cameras
 * and runs an optional scripted action. It then checks that the first-number edit and the last
 * mapped row agree with the dialog's working values, and that Enter writes exactly the expected
 * values back. Two more tests check that a context menu opens only over a selected row, and that
 * the close box leaves the caller's settings as they were.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/dialogs/DialogCameraMappings.h"
#include "ui/Edit.h"
#include "ui/ListView.h"
#include "ui/WindowCodes.h"
#include "ui/headless/TestDriver.h"

namespace {

using D = DialogCameraMappings;

// Returns count consecutive numbers starting at `from`; Range(1, 3) is {1, 2, 3}, and a count of 0
// gives an empty list.
std::vector<int> Range(int from, int count) {
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(from + i);
    return numbers;
}

// first and cameras are the stored settings, available fills the list of cameras to add, and act
// may be null for a plain open-and-save; savedFirst and savedCameras are what Enter must leave
// behind.
struct Case {
    const char* name;
    int first;
    std::vector<int> cameras;
    std::vector<int> available;
    std::function<void(ui::TestDriver&)> act;
    int savedFirst;
    std::vector<int> savedCameras;
};

TEST(DialogCameraMappings, EditsTheRenumberingWithinItsLimits) {
    // The last external number (first plus count minus 1) may not pass 2048, so 2040 with 20
    // entries opens as 2029 (2029 + 19 = 2048) and a typed 9999 with one entry becomes 2048.
    // Adding stops at 128 entries, yet a stored list of 3000 still opens, with its first number
    // brought to 1.
    const Case cases[] = {
        {"the first number is bounded at once", 2040, Range(1, 20), {}, nullptr, 2029, Range(1, 20)},
        {"an emptied first number becomes 1", 7, {}, {},
         [](ui::TestDriver& d) { d.ClearEdit(D::kFirstNumber); }, 1, {}},
        {"a typed first number beyond the range is bounded", 1, {5}, {},
         [](ui::TestDriver& d) { d.Type(D::kFirstNumber, L"9999"); }, 2048, {5}},
        {"the 129th entry is not added", 1, Range(1, 128), {500},
         [](ui::TestDriver& d) { d.ClickRow(D::kAvailableList, 0); d.Click(D::kAddSelected); }, 1, Range(1, 128)},
        {"one more up to external 2048, then nothing", 2000, Range(1, 48), {700, 701},
         [](ui::TestDriver& d) {
             // Both rows are selected, but 2000 with 48 entries already ends at 2047, so the first
             // click adds only 700 (external 2048) and the second adds nothing.
             d.SelectRows(D::kAvailableList, {0, 1});
             d.Click(D::kAddSelected);
             d.Click(D::kAddSelected);
         },
         2000, [] { auto v = Range(1, 48); v.push_back(700); return v; }()},
        {"listed cameras are added again", 1, {1, 2, 3}, {1, 2, 3},
         [](ui::TestDriver& d) { d.SelectRows(D::kAvailableList, {0, 1, 2}); d.Click(D::kAddSelected); },
         1, {1, 2, 3, 1, 2, 3}},
        {"the menu adds the selected cameras", 1, {}, {4, 5},
         [](ui::TestDriver& d) { d.RightClickRow(D::kAvailableList, 1); d.ChooseMenuItem(D::kMenuAdd); }, 1, {5}},
        {"removing entry 0 moves the rest up", 10, {7, 8, 9}, {},
         [](ui::TestDriver& d) { d.RightClickRow(D::kMappedList, 0); d.ChooseMenuItem(D::kMenuRemove); },
         10, {8, 9}},
        {"removing several goes from the last selected up", 1, {1, 2, 3, 4}, {},
         [](ui::TestDriver& d) {
             // Removing from the last selected row upwards deletes 4 before 2, so the lower index
             // still points at its entry and {1, 3} remains; MenuKey opens the menu from the
             // keyboard.
             d.SelectRows(D::kMappedList, {3, 1});
             d.MenuKey(D::kMappedList);
             d.ChooseMenuItem(D::kMenuRemove);
         },
         1, {1, 3}},
        {"3000 as another camera does nothing", 1, {}, {},
         [](ui::TestDriver& d) { d.Type(D::kOtherCamera, L"3000"); d.Click(D::kAddOther); }, 1, {}},
        {"0 as another camera does nothing", 1, {}, {},
         [](ui::TestDriver& d) { d.Type(D::kOtherCamera, L"0"); d.Click(D::kAddOther); }, 1, {}},
        {"another camera without any available one", 1, {}, {},
         [](ui::TestDriver& d) { d.Type(D::kOtherCamera, L"42"); d.Click(D::kAddOther); }, 1, {42}},
        {"another camera past external 2048 does nothing", 2000, Range(1, 49), {},
         [](ui::TestDriver& d) { d.Type(D::kOtherCamera, L"42"); d.Click(D::kAddOther); }, 2000, Range(1, 49)},
        {"a click on an available camera fills the number", 1, {}, {31, 32},
         [](ui::TestDriver& d) { d.ClickRow(D::kAvailableList, 1); d.Click(D::kAddOther); }, 1, {32}},
        {"a stored list of 3000 entries opens", 5, Range(1, 3000), {}, nullptr, 1, Range(1, 3000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraMappingSettings mappings{c.first, c.cameras};
        ui::TestDriver driver;
        // The dialog gets pointers to the available list and to the caller's settings, which it
        // changes only when closed with OK.
        D dialog(nullptr, &c.available, &mappings);
        driver.Open(dialog);
        if (c.act) c.act(driver);
        EXPECT_EQ(dialog.Item<ui::Edit>(D::kFirstNumber).GetWindowText(), std::to_wstring(dialog.WorkingFirst()));
        const auto& mapped = dialog.Item<ui::ListView>(D::kMappedList);
        ASSERT_EQ(mapped.GetItemCount(), static_cast<int>(dialog.WorkingCameras().size()));
        if (mapped.GetItemCount() > 0) {
            // The last row's second column shows first plus its index; with first 10 and {8, 9}
            // left, row 1 must show 11.
            const int last = mapped.GetItemCount() - 1;
            EXPECT_EQ(mapped.GetItemText(last, 1), std::to_wstring(dialog.WorkingFirst() + last));
        }
        driver.Enter();
        EXPECT_EQ(dialog.Result(), ui::IDOK);
        EXPECT_EQ(mappings.first, c.savedFirst);
        EXPECT_EQ(mappings.cameras, c.savedCameras);
    }
}

// Each list has its own expected menu id; 0 means no menu may open.
TEST(DialogCameraMappings, ContextMenuOnlyOverASelection) {
    struct MenuCase { int list; bool select; int menu; };
    const MenuCase cases[] = {
        {D::kAvailableList, true, 138}, {D::kMappedList, true, 139}, {D::kAvailableList, false, 0}, {D::kMappedList, false, 0},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.list * 10 + c.select);
        const std::vector<int> available{3};
        CameraMappingSettings mappings{1, {3}};
        ui::TestDriver driver;
        D dialog(nullptr, &available, &mappings);
        driver.Open(dialog);
        if (c.select) driver.ClickRow(c.list, 0);
        driver.MenuKey(c.list);
        ASSERT_EQ(driver.MenuIsOpen(), c.menu != 0);
        if (c.menu) {
            EXPECT_EQ(driver.Menu().menu.id, c.menu);
            EXPECT_EQ(driver.Menu().at, driver.Backend().LastMessagePos());
            driver.DismissMenu();
        }
    }
}

// The working copy changes here (first bounded from 2040 to 2029, two cameras added), yet the
// close box returns IDCANCEL and the stored 2040 and 20 entries stay.
TEST(DialogCameraMappings, CancelHandsNothingBack) {
    const std::vector<int> available{1, 2};
    CameraMappingSettings mappings{2040, Range(1, 20)};
    ui::TestDriver driver;
    D dialog(nullptr, &available, &mappings);
    driver.Open(dialog);
    driver.SelectRows(D::kAvailableList, {0, 1});
    driver.Click(D::kAddSelected);
    driver.CloseBox();
    EXPECT_EQ(dialog.Result(), ui::IDCANCEL);
    EXPECT_EQ(mappings.first, 2040);
    EXPECT_EQ(mappings.cameras, Range(1, 20));
}

}  // namespace
