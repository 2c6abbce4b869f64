#pragma once
// Dialog and menu resources as tables: what a dialog template holds, in dialog units.
#include <string>
#include <vector>

namespace ui {

// Screen or dialog pixels.
struct Point {
    int x;
    int y;
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }
};

enum class ControlKind {
    PushButton,
    DefPushButton,
    CheckBox,  // automatic: a click toggles it before the command arrives
    Label,
    GroupBox,
    Icon,
    Edit,
    ListView,  // report view
    ListBox,
    CheckListBox,
    ComboBox,  // drop-down list
    Slider,    // horizontal
};

// Control styles beyond the kind.
enum ControlStyle : unsigned {
    kPassword = 1u << 0,
    kDigitsOnly = 1u << 1,
    kReadOnly = 1u << 2,
    kMultiLine = 1u << 3,
    kSingleSelection = 1u << 4,  // list view: one row at a time
    kShowSelectionAlways = 1u << 5,
    kNoTicks = 1u << 6,
};

// Static controls carry this id; they are never looked up.
constexpr int kNoId = -1;

struct ControlEntry {
    int id;
    ControlKind kind;
    std::wstring text;
    int x, y, width, height;
    unsigned style = 0;
    int icon = 0;  // icon resource of an Icon control
};

enum DialogStyle : unsigned {
    kMinimizeBox = 1u << 0,
};

struct DialogResource {
    int id;
    std::wstring caption;
    int width, height;
    int fontSize;
    std::wstring fontName;
    unsigned style;
    std::vector<ControlEntry> controls;
};

// One popup menu; an item with command 0 is a separator.
struct MenuItem {
    int command;
    std::wstring text;
};

struct MenuResource {
    int id;
    std::vector<MenuItem> items;
};

}  // namespace ui
