#include "ui/wx/WxBackend.h"

#include <dlfcn.h>

#include <algorithm>
#include <functional>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "ui/ComboBox.h"
#include "ui/Dialog.h"
#include "ui/Edit.h"
#include "ui/Icons.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/Slider.h"
#include "ui/TrayIcon.h"
#include "ui/WindowCodes.h"

namespace ui::wx {
namespace {

// wx refuses ids of 0x7fff and above, and the tables use ids up to 32788: every control
// and menu item gets a wx id of its own, mapped back here.
constexpr int kFirstControlId = wxID_HIGHEST + 1;
constexpr int kFirstMenuId = wxID_HIGHEST + 2000;

wxString ToWx(const std::wstring& text) { return wxString(text.c_str()); }
std::wstring FromWx(const wxString& text) { return text.ToStdWstring(); }

wxBitmap IconBitmap(int resource) {
    const IconImage& icon = GetIcon(resource);
    if (icon.width == 0) return wxBitmap();
    wxImage image(icon.width, icon.height);
    image.InitAlpha();
    for (int y = 0; y < icon.height; ++y) {
        for (int x = 0; x < icon.width; ++x) {
            const std::uint32_t pixel = icon.pixels[y * icon.width + x];
            image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
            image.SetAlpha(x, y, pixel >> 24);
        }
    }
    return wxBitmap(image);
}

wxIcon IconOf(int resource) {
    wxIcon icon;
    icon.CopyFromBitmap(IconBitmap(resource));
    return icon;
}

int ScrollCode(wxEventType type) {
    if (type == wxEVT_SCROLL_LINEUP) return SB_LINELEFT;
    if (type == wxEVT_SCROLL_LINEDOWN) return SB_LINERIGHT;
    if (type == wxEVT_SCROLL_PAGEUP) return SB_PAGELEFT;
    if (type == wxEVT_SCROLL_PAGEDOWN) return SB_PAGERIGHT;
    if (type == wxEVT_SCROLL_THUMBRELEASE) return SB_THUMBPOSITION;
    if (type == wxEVT_SCROLL_THUMBTRACK) return SB_THUMBTRACK;
    if (type == wxEVT_SCROLL_TOP) return SB_LEFT;
    if (type == wxEVT_SCROLL_BOTTOM) return SB_RIGHT;
    return SB_ENDSCROLL;
}

// A window deletes the dialogs it owns with itself: a dialog whose owner went while it was
// still open (a stop, the display lost) is retired after it, and would be deleted twice.
void DeleteOwnedFirst(std::vector<wxWindow*>& windows) {
    while (!windows.empty()) {
        auto owns = [&windows](wxWindow* owner) {
            return std::any_of(windows.begin(), windows.end(),
                               [owner](wxWindow* window) { return window->GetParent() == owner; });
        };
        auto leaf = std::find_if(windows.begin(), windows.end(), [&](wxWindow* window) { return !owns(window); });
        // Ownership has no cycles: some window owns none of the others.
        wxWindow* window = leaf == windows.end() ? windows.back() : *leaf;
        windows.erase(std::find(windows.begin(), windows.end(), window));
        delete window;
    }
}

// Names the window's owner to the window manager again. One that took the name while the
// owner was hidden may have left the two untied, and then keeps the owner above the box once
// it is shown again; it reads the new name once it has taken the owner back, since it handles
// what it is sent in order. wx has no call for it: GTK's own, which wx has loaded, is looked
// up by its name, so that building needs none of GTK's headers.
void AnnounceOwner(wxWindow& window) {
    using SetTransientFor = void (*)(void* window, void* owner);
    static const auto setTransientFor =
        reinterpret_cast<SetTransientFor>(dlsym(RTLD_DEFAULT, "gtk_window_set_transient_for"));
    wxWindow* owner = window.GetParent();
    if (setTransientFor && owner && owner->IsTopLevel()) setTransientFor(window.GetHandle(), owner->GetHandle());
}

}  // namespace

// Outside the unnamed namespace: the windows that hold it are named in the header.
// wx reports some inputs twice (a right-click as two context-menu events, a tray
// double-click as two); the second report of one input arrives before the event loop has
// gone idle, so each input is passed on once per pass of the loop.
class OncePerPass {
public:
    void Run(std::function<void()> action) {
        if (pending_) return;
        pending_ = true;
        action();
        wxTheApp->CallAfter([alive = alive_, this] {
            if (*alive) pending_ = false;
        });
    }
    ~OncePerPass() { *alive_ = false; }

private:
    bool pending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class DialogTimer : public wxTimer {
public:
    DialogTimer(Dialog& dialog, int id) : dialog_(dialog), id_(id) {}
    void Notify() override { dialog_.DispatchTimer(id_); }

private:
    Dialog& dialog_;
    int id_;
};

class TrayIconWindow : public wxTaskBarIcon {
public:
    explicit TrayIconWindow(TrayIcon& model) : model_(&model) {
        Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) {
            doubleClick_.Run([this] { ReportLater(WM_LBUTTONDBLCLK); });
        });
        Bind(wxEVT_TASKBAR_RIGHT_DOWN, [this](wxTaskBarIconEvent&) {
            rightClick_.Run([this] { ReportLater(WM_RBUTTONDOWN); });
        });
    }
    ~TrayIconWindow() override { *alive_ = false; }

    // The icon has gone from the tray; this object stays until the backend deletes it.
    void Retire() {
        RemoveIcon();
        model_ = nullptr;
    }

private:
    // The toolkit holds its icon while the input's signal runs: an icon removed by what the
    // input starts (the tray menu, the about box from it) would stay in the tray until that
    // ended. The model hears of the input once the signal has returned.
    void ReportLater(unsigned message) {
        wxTheApp->CallAfter([alive = alive_, this, message] {
            if (*alive && model_) model_->UserMouse(message);
        });
    }

    TrayIcon* model_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    OncePerPass doubleClick_;
    OncePerPass rightClick_;
};

class DialogWindow : public wxDialog {
public:
    DialogWindow(Dialog& model, wxWindow* parent)
        : wxDialog(parent, wxID_ANY, ToWx(model.GetWindowText()), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX |
                       ((model.Resource().style & kMinimizeBox) ? wxMINIMIZE_BOX : 0)),
          model_(model) {
        SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
        for (const auto& control : model.Controls()) widgets_.push_back(Create(*control));
        Arrange();
        for (const auto& control : model.Controls()) Sync(*control);
        if (model.Icon()) SetIcon(IconOf(model.Icon()));
        Bind(wxEVT_CHAR_HOOK, &DialogWindow::OnCharHook, this);
        // Esc and the close box give IDCANCEL as on Windows; wx would only hide the window.
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { model_.PressEscape(); });
        Bind(wxEVT_CONTEXT_MENU, &DialogWindow::OnContextMenu, this);
    }

    ~DialogWindow() override { *alive_ = false; }

    wxWindow* WidgetOf(const Control& control) const {
        const auto& controls = model_.Controls();
        for (std::size_t i = 0; i < controls.size(); ++i) {
            if (controls[i].get() == &control) return widgets_[i];
        }
        return nullptr;
    }

    PixelRect TableRectOf(const Control& control) const {
        const ControlEntry& entry = control.Entry();
        return ToPixels(entry.x, entry.y, entry.width, entry.height, baseX_, baseY_);
    }

    void Sync(Control& control, Change change = Change::Items) {
        wxWindow* widget = WidgetOf(control);
        if (!widget) return;
        syncing_ = true;
        widget->Show(control.IsWindowVisible());
        widget->Enable(control.IsWindowEnabled());
        if (change == Change::Shown || change == Change::Enabled) {
            syncing_ = false;
            return;
        }
        if (auto* edit = dynamic_cast<wxTextCtrl*>(widget)) {
            SyncEdit(*edit, control);
        } else if (auto* box = dynamic_cast<wxCheckBox*>(widget)) {
            box->SetLabel(ToWx(control.GetWindowText()));
            box->SetValue(static_cast<CheckBox&>(control).GetCheck() != 0);
        } else if (auto* list = dynamic_cast<wxListCtrl*>(widget)) {
            SyncList(*list, static_cast<ListView&>(control), change);
        } else if (auto* checks = dynamic_cast<wxCheckListBox*>(widget)) {
            SyncListBox(*checks, static_cast<ListBox&>(control), change);
        } else if (auto* rows = dynamic_cast<wxListBox*>(widget)) {
            SyncListBox(*rows, static_cast<ListBox&>(control), change);
        } else if (auto* choice = dynamic_cast<wxChoice*>(widget)) {
            const auto& combo = static_cast<ComboBox&>(control);
            if (change != Change::Selection) {
                choice->Clear();
                for (int i = 0; i < combo.GetCount(); ++i) choice->Append(ToWx(combo.GetLBText(i)));
            }
            choice->SetSelection(combo.GetCurSel());
        } else if (auto* slider = dynamic_cast<wxSlider*>(widget)) {
            const auto& model = static_cast<ui::Slider&>(control);
            slider->SetRange(model.GetRangeMin(), model.GetRangeMax());
            slider->SetValue(model.GetPos());
            slider->SetPageSize(model.GetPageSize());
            slider->SetLineSize(model.GetLineSize());
        } else if (auto* label = dynamic_cast<wxStaticText*>(widget)) {
            if (FromWx(label->GetLabel()) != control.GetWindowText()) {
                label->SetLabel(ToWx(control.GetWindowText()));
                Wrap(*label, control);
            }
        } else if (dynamic_cast<wxButton*>(widget) || dynamic_cast<wxStaticBox*>(widget)) {
            widget->SetLabel(ToWx(control.GetWindowText()));
        }
        syncing_ = false;
    }

    // `run` runs the menu's loop; `menu` is the menu to show, filled here.
    void PopupMenu(const MenuResource& resource, Point at, wxMenu& menu,
                   const std::function<int(const std::function<int()>&)>& run) {
        for (std::size_t i = 0; i < resource.items.size(); ++i) {
            const MenuItem& item = resource.items[i];
            if (item.command == 0) {
                menu.AppendSeparator();
            } else {
                menu.Append(kFirstMenuId + static_cast<int>(i), ToWx(item.text));
            }
        }
        const int chosen = run([&] { return GetPopupMenuSelectionFromUser(menu, ScreenToClient(wxPoint(at.x, at.y))); });
        const int index = chosen - kFirstMenuId;
        // The choice reaches the dialog as a command, after the menu has closed.
        if (index >= 0 && static_cast<std::size_t>(index) < resource.items.size()) {
            model_.DispatchCommand(resource.items[index].command, 0);
        }
    }

private:
    wxWindow* Create(Control& control) {
        const ControlEntry& entry = control.Entry();
        const int id = kFirstControlId + static_cast<int>(widgets_.size());
        const wxString text = ToWx(entry.text);
        switch (entry.kind) {
            case ControlKind::PushButton:
            case ControlKind::DefPushButton: {
                auto* button = new wxButton(this, id, text);
                if (entry.kind == ControlKind::DefPushButton) button->SetDefault();
                button->Bind(wxEVT_BUTTON, [this, &control](wxCommandEvent&) {
                    model_.DispatchCommand(control.Id(), BN_CLICKED);
                });
                return button;
            }
            case ControlKind::CheckBox: {
                auto* box = new wxCheckBox(this, id, text);
                box->Bind(wxEVT_CHECKBOX, [this, &control](wxCommandEvent&) {
                    if (!syncing_) static_cast<CheckBox&>(control).UserClick();
                });
                return box;
            }
            case ControlKind::Label:
                // The layout sizes labels; wx would resize one to its text at every change.
                return new wxStaticText(this, id, text, wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
            case ControlKind::GroupBox: return new wxStaticBox(this, id, text);
            case ControlKind::Icon: return new wxStaticBitmap(this, id, IconBitmap(entry.icon));
            case ControlKind::Edit: return CreateEdit(static_cast<Edit&>(control), id);
            case ControlKind::ListView: return CreateList(static_cast<ListView&>(control), id);
            case ControlKind::ListBox:
            case ControlKind::CheckListBox: return CreateListBox(static_cast<ListBox&>(control), id);
            case ControlKind::ComboBox: {
                auto* choice = new wxChoice(this, id);
                choice->Bind(wxEVT_CHOICE, [this, &control, choice](wxCommandEvent&) {
                    if (!syncing_) static_cast<ComboBox&>(control).UserSelect(choice->GetSelection());
                });
                return choice;
            }
            case ControlKind::Slider: {
                auto* slider = new wxSlider(this, id, 0, 0, 100, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
                auto report = [this, &control, slider](wxScrollEvent& event) {
                    if (syncing_) return;
                    static_cast<ui::Slider&>(control).UserScrolled(ScrollCode(event.GetEventType()), slider->GetValue());
                };
                auto bind = [slider, report](const auto&... types) { (slider->Bind(types, report), ...); };
                bind(wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN, wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN,
                     wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM,
                     wxEVT_SCROLL_CHANGED);
                return slider;
            }
        }
        return nullptr;
    }

    wxWindow* CreateEdit(Edit& edit, int id) {
        long style = 0;
        const unsigned flags = edit.Entry().style;
        if (flags & kPassword) style |= wxTE_PASSWORD;
        if (flags & kMultiLine) style |= wxTE_MULTILINE;
        if (flags & kReadOnly) style |= wxTE_READONLY;
        auto* text = new wxTextCtrl(this, id, wxString(), wxDefaultPosition, wxDefaultSize, style);
        text->Bind(wxEVT_CHAR, [&edit](wxKeyEvent& event) {
            const int key = event.GetUnicodeKey();
            // A digits-only field refuses every other printable key, as ES_NUMBER does.
            if (edit.IsDigitsOnly() && key >= 32 && key != WXK_DELETE && (key < '0' || key > '9')) return;
            event.Skip();
        });
        text->Bind(wxEVT_TEXT, [this, &edit, text](wxCommandEvent&) {
            if (syncing_) return;
            inTextEvent_ = true;
            edit.UserReplace(FromWx(text->GetValue()), static_cast<std::size_t>(text->GetInsertionPoint()));
            inTextEvent_ = false;
        });
        return text;
    }

    void SyncEdit(wxTextCtrl& text, Control& control) {
        const wxString value = ToWx(control.GetWindowText());
        if (text.GetValue() == value) return;
        if (!inTextEvent_) {
            text.ChangeValue(value);
            text.SetInsertionPoint(0);
            return;
        }
        // GTK must not have its text changed from inside its own change signal: the
        // correction follows as soon as the key has been handled.
        wxTheApp->CallAfter([window = wxWeakRef<wxTextCtrl>(&text), value] {
            if (!window) return;
            window->ChangeValue(value);
            window->SetInsertionPoint(0);
        });
    }

    wxWindow* CreateList(ListView& list, int id) {
        long style = wxLC_REPORT;
        if (!list.AllowsSeveral()) style |= wxLC_SINGLE_SEL;
        auto* view = new wxListCtrl(this, id, wxDefaultPosition, wxDefaultSize, style);
        auto selectionChanged = [this, &list, view](wxListEvent&) {
            if (syncing_) return;
            std::vector<int> rows;
            for (long row = view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
                 row = view->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
                rows.push_back(static_cast<int>(row));
            }
            list.UserSetSelection(rows, static_cast<int>(view->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED)));
            RaiseClick(list);
        };
        view->Bind(wxEVT_LIST_ITEM_SELECTED, selectionChanged);
        view->Bind(wxEVT_LIST_ITEM_DESELECTED, selectionChanged);
        // A click on a row that is selected already changes nothing, and still is a click. The
        // rows are drawn in the view's tallest child, below the header's.
        for (wxWindow* child : view->GetChildren()) {
            child->Bind(wxEVT_LEFT_DOWN, [this, &list, view, child](wxMouseEvent& event) {
                event.Skip();
                for (wxWindow* other : view->GetChildren()) {
                    if (other->GetSize().GetHeight() > child->GetSize().GetHeight()) return;
                }
                int flags = 0;
                if (!syncing_ && view->HitTest(event.GetPosition(), flags) != wxNOT_FOUND) RaiseClick(list);
            });
        }
        view->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, [this, &list](wxListEvent& event) {
            model_.DispatchNotify(list.Id(), NM_RCLICK);
            event.Skip();
        });
        return view;
    }

    // A click gives several wx events (the press, a selection, a deselection) and one NM_CLICK,
    // after the selection has reached the model.
    void RaiseClick(ListView& list) {
        click_.Run([this, &list] {
            wxTheApp->CallAfter([alive = alive_, this, &list] {
                if (*alive && model_.IsOpen()) model_.DispatchNotify(list.Id(), NM_CLICK);
            });
        });
    }

    static void SyncSelection(wxListCtrl& view, const ListView& list) {
        for (int row = 0; row < list.GetItemCount(); ++row) {
            const int state = list.GetItemState(row, LVIS_SELECTED) ? wxLIST_STATE_SELECTED : 0;
            if (view.GetItemState(row, wxLIST_STATE_SELECTED) != state) view.SetItemState(row, state, wxLIST_STATE_SELECTED);
        }
    }

    void SyncList(wxListCtrl& view, const ListView& list, Change change) {
        if (change == Change::Selection) {
            SyncSelection(view, list);
            return;
        }
        if (view.GetColumnCount() != list.GetColumnCount()) {
            view.DeleteAllColumns();
            for (int column = 0; column < list.GetColumnCount(); ++column) {
                const auto& info = list.GetColumn(column);
                // Column widths are Windows pixels, drawn for a font 6 pixels wide on average.
                view.InsertColumn(column, ToWx(info.heading), wxLIST_FORMAT_LEFT, info.width * baseX_ / 6);
            }
        }
        // A report view without columns shows no rows, as on Windows.
        const int rows = list.GetColumnCount() == 0 ? 0 : list.GetItemCount();
        if (rows == 0) {
            view.DeleteAllItems();
            return;
        }
        // The rows are brought to the model's by what differs: a list of thousands of clients
        // filled again for every change would hold the window for minutes.
        while (view.GetItemCount() > rows) view.DeleteItem(view.GetItemCount() - 1);
        for (int row = 0; row < rows; ++row) {
            if (row >= view.GetItemCount()) view.InsertItem(row, wxString());
            for (int column = 0; column < list.GetColumnCount(); ++column) {
                const wxString text = ToWx(list.GetItemText(row, column));
                if (view.GetItemText(row, column) != text) view.SetItem(row, column, text);
            }
        }
        SyncSelection(view, list);
    }

    wxWindow* CreateListBox(ListBox& list, int id) {
        if (list.Kind() == ControlKind::CheckListBox) {
            auto* box = new wxCheckListBox(this, id);
            box->Bind(wxEVT_CHECKLISTBOX, [this, &list](wxCommandEvent& event) {
                if (!syncing_) list.UserToggleCheck(event.GetInt());
            });
            box->Bind(wxEVT_LISTBOX, [this, &list](wxCommandEvent& event) {
                if (!syncing_) list.UserSelect(event.GetInt());
            });
            return box;
        }
        auto* box = new wxListBox(this, id);
        box->Bind(wxEVT_LISTBOX, [this, &list](wxCommandEvent& event) {
            if (!syncing_) list.UserSelect(event.GetInt());
        });
        return box;
    }

    template <class Box>
    void SyncListBox(Box& box, const ListBox& list, Change change) {
        box.Freeze();
        // A new selection or check mark leaves the rows as they are: the log list would
        // otherwise be filled again for the selection that follows each line it shows.
        const bool rows = change != Change::Selection && change != Change::Checked;
        if (rows) {
            box.Clear();
            for (int row = 0; row < list.GetCount(); ++row) box.Append(ToWx(list.GetText(row)));
        }
        if constexpr (std::is_same_v<Box, wxCheckListBox>) {
            if (change != Change::Selection) {
                for (int row = 0; row < list.GetCount(); ++row) box.Check(row, list.GetCheck(row) != 0);
            }
        }
        if (list.GetCurSel() >= 0) {
            box.SetSelection(list.GetCurSel());
            box.EnsureVisible(list.GetCurSel());
        } else if (!rows) {
            box.SetSelection(wxNOT_FOUND);
        }
        box.Thaw();
    }

    void Arrange() {
        wxClientDC dc(this);
        dc.SetFont(GetFont());
        const wxSize alphabet = dc.GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        // The average character width as Windows takes it for dialog units.
        baseX_ = (alphabet.GetWidth() / 26 + 1) / 2;
        baseY_ = dc.GetCharHeight();
        LayoutMetrics metrics{baseX_, baseY_,
                              [this](const ControlEntry& entry) { return TextWidth(entry); },
                              [this](const ControlEntry& entry) { return MinimumHeight(entry); }};
        const DialogPlacement placement = LayoutDialog(model_.Resource(), metrics);
        for (std::size_t i = 0; i < placement.controls.size() && i < widgets_.size(); ++i) {
            const PixelRect& rect = placement.controls[i];
            widgets_[i]->SetSize(rect.x, rect.y, rect.width, rect.height);
            if (auto* label = dynamic_cast<wxStaticText*>(widgets_[i])) Wrap(*label, *model_.Controls()[i]);
        }
        SetClientSize(placement.width, placement.height);
    }

    int EntryIndex(const ControlEntry& entry) const {
        const auto& entries = model_.Resource().controls;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (&entries[i] == &entry) return static_cast<int>(i);
        }
        return -1;
    }

    int TextWidth(const ControlEntry& entry) {
        const int index = EntryIndex(entry);
        if (index < 0) return 0;
        // A drop-down list measures the items it holds now: it is filled by the dialog's own
        // initialisation, before its window is built.
        if (entry.kind == ControlKind::ComboBox) {
            Sync(*model_.Controls()[index]);
            return widgets_[index]->GetBestSize().GetWidth();
        }
        if (entry.text.empty()) return 0;
        return widgets_[index]->GetBestSize().GetWidth();
    }

    int MinimumHeight(const ControlEntry& entry) {
        const int index = EntryIndex(entry);
        if (index < 0) return 0;
        switch (entry.kind) {
            case ControlKind::PushButton:
            case ControlKind::DefPushButton:
            case ControlKind::CheckBox:
            case ControlKind::Edit:
            case ControlKind::ComboBox:
            case ControlKind::Slider: return widgets_[index]->GetBestSize().GetHeight();
            default: return 0;
        }
    }

    void Wrap(wxStaticText& label, const Control& control) {
        const PixelRect rect = TableRectOf(control);
        if (rect.height >= 2 * baseY_) label.Wrap(label.GetSize().GetWidth());
    }

    void OnCharHook(wxKeyEvent& event) {
        switch (event.GetKeyCode()) {
            case WXK_ESCAPE: model_.PressEscape(); return;
            case WXK_RETURN:
            case WXK_NUMPAD_ENTER: {
                wxWindow* focus = FindFocus();
                auto* text = dynamic_cast<wxTextCtrl*>(focus);
                if (text && text->IsMultiLine()) break;
                // A push button with the focus is the default one while it has it, as on Windows.
                Control* control = dynamic_cast<wxButton*>(focus) ? ControlOf(focus) : nullptr;
                if (control) {
                    model_.DispatchCommand(control->Id(), BN_CLICKED);
                } else {
                    model_.PressEnter();
                }
                return;
            }
            case WXK_F1: model_.DispatchHelp(); return;
            case WXK_WINDOWS_MENU:
            case WXK_MENU: model_.DispatchContextMenu(ControlOf(FindFocus()), Point{-1, -1}); return;
            default: break;
        }
        event.Skip();
    }

    void OnContextMenu(wxContextMenuEvent& event) {
        Control* control = ControlOf(dynamic_cast<wxWindow*>(event.GetEventObject()));
        const wxPoint at = event.GetPosition();
        contextMenu_.Run([this, control, at] {
            model_.DispatchContextMenu(control, at == wxDefaultPosition ? Point{-1, -1} : Point{at.x, at.y});
        });
    }

    Control* ControlOf(wxWindow* window) const {
        for (; window && window != this; window = window->GetParent()) {
            for (std::size_t i = 0; i < widgets_.size(); ++i) {
                if (widgets_[i] == window) return model_.Controls()[i].get();
            }
        }
        return nullptr;
    }

    Dialog& model_;
    std::vector<wxWindow*> widgets_;
    int baseX_ = 8;
    int baseY_ = 16;
    bool syncing_ = false;
    bool inTextEvent_ = false;
    OncePerPass click_;
    OncePerPass contextMenu_;
    // Calls queued for later check it: a top-level window is deleted when the loop is idle.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

WxBackend::WxBackend() = default;

WxBackend::~WxBackend() {
    *alive_ = false;
    trays_.clear();
    retiredTrays_.clear();
    timers_.clear();
    DeleteOwnedFirst(retiredWindows_);
    for (auto& [dialog, window] : windows_) window->Destroy();
}

DialogWindow* WxBackend::Find(const Dialog& dialog) const {
    auto found = windows_.find(&dialog);
    return found == windows_.end() ? nullptr : found->second;
}

DialogWindow& WxBackend::Build(Dialog& dialog) {
    wxWindow* parent = dialog.Parent() ? Find(*dialog.Parent()) : nullptr;
    auto* window = new DialogWindow(dialog, parent);
    windows_[&dialog] = window;
    // A window manager may hand the activation to the window itself rather than to the box
    // that holds its input (a click on it, a task bar's button): the box comes forward.
    window->Bind(wxEVT_ACTIVATE, [this, alive = alive_, &dialog, window](wxActivateEvent& event) {
        event.Skip();
        if (event.GetActive() && *alive && Find(dialog) == window) RaiseOwned(dialog);
    });
    return *window;
}

wxWindow* WxBackend::WindowOf(const Dialog& dialog) const { return Find(dialog); }

wxWindow* WxBackend::WidgetOf(const Control& control) const {
    DialogWindow* window = Find(control.Owner());
    return window ? window->WidgetOf(control) : nullptr;
}

PixelRect WxBackend::TableRectOf(const Control& control) const {
    DialogWindow* window = Find(control.Owner());
    return window ? window->TableRectOf(control) : PixelRect{0, 0, 0, 0};
}

int WxBackend::TrayIconsShown() const {
    int shown = 0;
    for (const auto& [icon, window] : trays_) shown += window->IsIconInstalled() ? 1 : 0;
    for (const auto& window : retiredTrays_) shown += window->IsIconInstalled() ? 1 : 0;
    return shown;
}

template <class Run>
int WxBackend::RunNested(LoopKind kind, Dialog* owner, wxWindow* window, std::function<void()> end, Run run) {
    nested_.push_back(NestedLoop{kind, owner, std::move(end), false, window});
    struct Pop {
        WxBackend& backend;
        ~Pop() {
            backend.nested_.pop_back();
            backend.LeaveEndedModal();
            if (backend.nested_.empty()) backend.ScheduleReap();
        }
    } pop{*this};
    return run();
}

void WxBackend::EndLoopsFrom(std::size_t first) {
    for (std::size_t k = nested_.size(); k-- > first;) {
        if (nested_[k].ended) continue;
        nested_[k].ended = true;
        // Ending a modal dialog may end what runs above it again: those are marked already.
        std::function<void()> end = nested_[k].end;
        end();
    }
}

void WxBackend::LeaveEndedModal() {
    if (nested_.empty()) return;
    const NestedLoop& below = nested_.back();
    if (below.kind != LoopKind::Modal || !below.ended || !below.owner) return;
    DialogWindow* window = Find(*below.owner);
    if (window && window->IsModal()) window->EndModal(below.owner->Result());
}

void WxBackend::ScheduleReap() {
    if (reapScheduled_ || (retiredTrays_.empty() && retiredWindows_.empty())) return;
    reapScheduled_ = true;
    wxTheApp->CallAfter([alive = alive_, this] {
        if (!*alive) return;
        reapScheduled_ = false;
        Reap();
    });
}

void WxBackend::Reap() {
    // A nested loop that began since the call was queued runs inside some handler: its end
    // queues the call again.
    if (!nested_.empty()) return;
    retiredTrays_.clear();
    std::vector<wxWindow*> windows;
    windows.swap(retiredWindows_);
    DeleteOwnedFirst(windows);
}

int WxBackend::RunModal(Dialog& dialog) {
    DialogWindow& window = Build(dialog);
    window.CentreOnScreen();
    if (!dialog.IsEnded()) {
        RunNested(LoopKind::Modal, &dialog, &window, [&dialog] { dialog.EndDialog(IDCANCEL); },
                  [&window] { return window.ShowModal(); });
    }
    return dialog.Result();
}

bool WxBackend::CreateModeless(Dialog& dialog) {
    DialogWindow& window = Build(dialog);
    window.CentreOnScreen();
    window.Show(dialog.IsWindowVisible());
    return true;
}

void WxBackend::RunWhileOpen(Dialog& dialog) {
    if (!dialog.IsOpen()) return;
    wxGUIEventLoop loop;
    loops_[&dialog] = &loop;
    loop.Run();
    loops_.erase(&dialog);
}

namespace {

// Whether `dialog` is `ancestor` or one of its children's.
bool Within(const Dialog* dialog, const Dialog& ancestor) {
    for (; dialog; dialog = dialog->Parent()) {
        if (dialog == &ancestor) return true;
    }
    return false;
}

}  // namespace

void WxBackend::DestroyWindow(Dialog& dialog) {
    // Menus, boxes and dialogs still open over the window end first; their loops return
    // once this handler has.
    for (std::size_t k = 0; k < nested_.size(); ++k) {
        if (Within(nested_[k].owner, dialog)) {
            EndLoopsFrom(k);
            break;
        }
    }
    timers_.erase(&dialog);
    DialogWindow* window = Find(dialog);
    windows_.erase(&dialog);
    if (window) {
        if (window->IsModal()) window->EndModal(dialog.Result());
        window->Hide();
        retiredWindows_.push_back(window);
        ScheduleReap();
    }
    // The loop may run below a box's own: it ends once the box's has.
    auto loop = loops_.find(&dialog);
    if (loop != loops_.end()) loop->second->ScheduleExit();
}

void WxBackend::EndModal(Dialog& dialog, int result) {
    bool above = false;
    for (std::size_t k = 0; k < nested_.size(); ++k) {
        if (nested_[k].kind == LoopKind::Modal && nested_[k].owner == &dialog) {
            nested_[k].ended = true;
            above = k + 1 < nested_.size();
            EndLoopsFrom(k + 1);
            break;
        }
    }
    // Left now, with a box's loop still running above, the toolkit would leave that loop
    // instead and this dialog's would run on, ended: the last loop above to return leaves it.
    if (above) return;
    DialogWindow* window = Find(dialog);
    if (window && window->IsModal()) window->EndModal(result);
}

void WxBackend::ControlChanged(Control& control, Change change) {
    if (DialogWindow* window = Find(control.Owner())) window->Sync(control, change);
}

void WxBackend::CaptionChanged(Dialog& dialog) {
    if (DialogWindow* window = Find(dialog)) window->SetTitle(ToWx(dialog.GetWindowText()));
}

void WxBackend::ShowWindow(Dialog& dialog, int command) {
    DialogWindow* window = Find(dialog);
    if (!window) return;
    switch (command) {
        case SW_HIDE: window->Hide(); break;
        case SW_MINIMIZE: window->Iconize(true); break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            window->Iconize(false);
            window->Show();
            break;
        default: window->Show(); break;
    }
}

void WxBackend::RaiseOwned(Dialog& dialog) {
    const wxWindow* own = Find(dialog);
    // Outermost first: each raise puts its window on top and gives it the focus.
    for (const NestedLoop& loop : nested_) {
        if (loop.ended || !loop.window || loop.window == own || !loop.window->IsShown() || !Within(loop.owner, dialog))
            continue;
        AnnounceOwner(*loop.window);
        loop.window->Raise();
    }
}

bool WxBackend::IsIconic(const Dialog& dialog) const {
    DialogWindow* window = Find(dialog);
    return window && window->IsIconized();
}

void WxBackend::SetTimer(Dialog& dialog, int id, unsigned milliseconds) {
    auto& timer = timers_[&dialog][id];
    if (!timer) timer = std::make_unique<DialogTimer>(dialog, id);
    timer->Start(static_cast<int>(std::max(1u, milliseconds)));
}

void WxBackend::KillTimer(Dialog& dialog, int id) {
    auto found = timers_.find(&dialog);
    if (found != timers_.end()) found->second.erase(id);
}

void WxBackend::TrackPopupMenu(Dialog& dialog, const MenuResource& menu, Point at, unsigned) {
    DialogWindow* window = Find(dialog);
    if (!window) return;
    wxMenu shown;
    // wx has no call that closes a shown popup menu: its loop runs while this flag is set,
    // and the menu goes with the wxMenu.
    window->PopupMenu(menu, at, shown, [&](const std::function<int()>& run) {
        return RunNested(LoopKind::Popup, &dialog, nullptr, [&shown] { shown.m_popupShown = false; }, run);
    });
}

int WxBackend::MessageBox(Dialog* owner, const std::wstring& text, const std::wstring& caption, unsigned type) {
    wxWindow* parent = owner ? Find(*owner) : nullptr;
    const unsigned buttons = type & MB_TYPEMASK;
    const bool retry = buttons == MB_RETRYCANCEL;
    long style = (type & MB_ICONWARNING) ? wxICON_WARNING : 0;
    // Retry stands on the OK button: wx lets Esc end only a box with a Cancel button, and
    // then as Cancel, as on Windows.
    style |= buttons == MB_OK ? wxOK : wxOK | wxCANCEL;
    // wx's own box, not the toolkit's: only a wx dialog can be ended from outside its loop.
    wxGenericMessageDialog box(parent, ToWx(text), ToWx(caption), style);
    if (buttons == MB_OK) box.SetOKLabel(L"OK");
    if (buttons != MB_OK) box.SetOKCancelLabels(retry ? L"Повторить" : L"OK", L"Отмена");
    const int answer = RunNested(LoopKind::MessageBox, owner, &box, [&box] { box.EndModal(wxID_CANCEL); },
                                 [&box] { return box.ShowModal(); });
    if (answer == wxID_OK) return retry ? IDRETRY : IDOK;
    return IDCANCEL;
}

void WxBackend::WakeForPosts(Dialog& dialog) {
    // Runs on the posting thread: only the queued call touches the dialog, on the GUI
    // thread, and only while the poster it came from is still open.
    std::weak_ptr<Poster> poster = dialog.GetPoster();
    wxTheApp->CallAfter([poster, &dialog] {
        auto alive = poster.lock();
        if (alive && !alive->IsClosed()) dialog.DeliverPostedMessages();
    });
}

Point WxBackend::LastMessagePos() const {
    const wxPoint at = wxGetMousePosition();
    return Point{at.x, at.y};
}

bool WxBackend::AddTrayIcon(TrayIcon& icon) {
    if (!wxTaskBarIcon::IsAvailable()) return false;
    auto window = std::make_unique<TrayIconWindow>(icon);
    if (!window->SetIcon(IconOf(icon.IconResource()), ToWx(icon.Tip()))) return false;
    trays_[&icon] = std::move(window);
    return true;
}

void WxBackend::RemoveTrayIcon(TrayIcon& icon) {
    auto found = trays_.find(&icon);
    if (found == trays_.end()) return;
    // The icon is often removed from a handler of its own (a double-click brings the window
    // back, perhaps while its right-click's about box runs): it leaves the tray now and is
    // deleted later.
    found->second->Retire();
    retiredTrays_.push_back(std::move(found->second));
    trays_.erase(found);
    ScheduleReap();
}

}  // namespace ui::wx
