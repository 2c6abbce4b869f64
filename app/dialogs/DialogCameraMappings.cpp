/*
 * Runs the camera renumbering dialog. The left list shows the server's available cameras, and the
 * right list shows the chosen cameras with the external number each gets, counting up from the
 * first number. Edits change only first_ and cameras_, and RefillMappedList redraws the right list
 * from them after each change. Only OnOK copies them into the caller's CameraMappingSettings. The
 * add paths cap the list at kMaxEntries and keep the last external number within kMaxExternal.
 */
#include "app/dialogs/DialogCameraMappings.h"

#include <algorithm>
#include <string>

#include "app/dialogs/SelectionMenu.h"
#include "ui/DataExchange.h"
#include "ui/Edit.h"
#include "ui/WindowCodes.h"
#include "ui/ListSelection.h"
#include "platform/NumberText.h"
#include "common/TextHelpers.h"

const ui::DialogResource& DialogCameraMappings::Template() {
    using ui::ControlKind;
    static const ui::DialogResource resource{104, L"Переназначение камер", 316, 276, 8, L"MS Shell Dlg", 0, {
        {ui::kNoId, ControlKind::GroupBox, L"Доступные камеры ZOR", 6, 6, 144, 228},
        {kAvailableList, ControlKind::ListView, L"", 12, 18, 42, 210},
        {kAddSelected, ControlKind::PushButton, L"Добавить", 60, 18, 60, 18},
        {ui::kNoId, ControlKind::GroupBox, L"Переназначенные камеры", 156, 6, 156, 228},
        {ui::kNoId, ControlKind::Label, L"Первая камера:", 204, 20, 54, 8},
        {kFirstNumber, ControlKind::Edit, L"", 264, 18, 42, 12, ui::kDigitsOnly},
        {kMappedList, ControlKind::ListView, L"", 204, 36, 102, 192},
        {ui::kNoId, ControlKind::GroupBox, L"Добавить другую камеру", 6, 240, 144, 36},
        {kOtherCamera, ControlKind::Edit, L"", 12, 252, 42, 12, ui::kDigitsOnly},
        {kAddOther, ControlKind::PushButton, L"Добавить", 60, 252, 60, 18},
        {ui::IDOK, ControlKind::DefPushButton, L"Сохранить", 198, 252, 60, 18},
        {ui::IDCANCEL, ControlKind::PushButton, L"Отмена", 264, 258, 48, 12},
    }};
    return resource;
}

const ui::MenuResource& DialogCameraMappings::AvailableMenu() {
    static const ui::MenuResource menu{138, {{kMenuAdd, L"Добавить"}}};
    return menu;
}

const ui::MenuResource& DialogCameraMappings::MappedMenu() {
    static const ui::MenuResource menu{139, {{kMenuRemove, L"Удалить"}}};
    return menu;
}

// Either pointer may be null. Without mappings the working copy starts at first number 1 with no
// cameras; without available the left list stays empty and AvailableAt always fails.
DialogCameraMappings::DialogCameraMappings(ui::Dialog* parent, const std::vector<int>* available,
                                           CameraMappingSettings* mappings)
    : ui::Dialog(Template(), parent),
      available_(available),
      mappings_(mappings),
      first_(mappings ? mappings->first : 1),
      cameras_(mappings ? mappings->cameras : std::vector<int>{}) {}

void DialogCameraMappings::DoDataExchange(ui::DataExchange& exchange) {
    exchange.Control(kAvailableList, availableList_);
    exchange.Control(kMappedList, mappedList_);
}

bool DialogCameraMappings::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    for (ui::ListView* list : {availableList_, mappedList_}) {
        list->SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_GRIDLINES);
    }
    // Columns go in before the first-number field is set below, because setting it refills the
    // mapped list through ApplyFirstNumberRule and writes column 1.
    availableList_->InsertColumn(0, L"Камера", ui::LVCFMT_LEFT, 50);
    mappedList_->InsertColumn(0, L"ZOR", ui::LVCFMT_LEFT, 60);
    mappedList_->InsertColumn(1, L"Внешний", ui::LVCFMT_LEFT, 70);
    // Setting the field runs the first-number rule at once.
    Item<ui::Edit>(kFirstNumber).SetWindowText(std::to_wstring(first_));
    if (available_) {
        for (std::size_t i = 0; i < available_->size(); ++i) {
            const int row = availableList_->InsertItem(static_cast<int>(i), std::to_wstring((*available_)[i]));
            // Item data is the index into available_, not the camera number; AvailableAt turns it
            // back into a number with a bounds check.
            availableList_->SetItemData(row, i);
        }
    }
    RefillMappedList();
    return true;
}

void DialogCameraMappings::RefillMappedList() {
    mappedList_->DeleteAllItems();
    for (std::size_t i = 0; i < cameras_.size(); ++i) {
        const int row = mappedList_->InsertItem(static_cast<int>(i), std::to_wstring(cameras_[i]));
        // The sum is done in long long so it cannot overflow int. With first_ 5 and cameras {12,
        // 3}, the rows read 12 → 5 and 3 → 6.
        mappedList_->SetItemText(row, 1, std::to_wstring(static_cast<long long>(first_) + static_cast<long long>(i)));
        mappedList_->SetItemData(row, i);
    }
}

int DialogCameraMappings::ReadNumber(int editId) const {
    return ReadIntLikeAtoi(WideToAnsi(Item<ui::Edit>(editId).GetWindowText()));
}

bool DialogCameraMappings::AvailableAt(std::uintptr_t index, int& camera) const {
    if (!available_ || index >= available_->size()) return false;
    camera = (*available_)[index];
    return true;
}

void DialogCameraMappings::ApplyFirstNumberRule() {
    ui::Edit& field = Item<ui::Edit>(kFirstNumber);
    int first = ReadNumber(kFirstNumber);
    // Zero or a negative reading becomes 1. Writing the field re-enters this rule through
    // EN_CHANGE, and the second pass finds 1 in range.
    if (first <= 0) {
        field.SetWindowText(L"1");
        first = 1;
    }
    const long long count = static_cast<long long>(cameras_.size());
    // A stored list may be longer than the dialog allows; the bound then stays at 1, or
    // setting the field would bounce between the bound and 1 until the stack overflows.
    const int bound = static_cast<int>(std::clamp<long long>(kMaxExternal + 1 - count, 1, kMaxExternal));
    if (first > bound) {
        field.SetWindowText(std::to_wstring(bound));
        first = bound;
    }
    first_ = first;
    RefillMappedList();
}

void DialogCameraMappings::AddSelectedCameras() {
    for (int row : GetSelectedItems(availableList_)) {
        const long long count = static_cast<long long>(cameras_.size());
        // Stops once the next camera would be numbered above kMaxExternal. With first_ 2040 and 8
        // cameras, 8 + 2039 = 2047 still admits one more as 2048; the next check gives 2048 and
        // breaks.
        if (count + first_ - 1 > kMaxExternal - 1) break;
        int camera = 0;
        // Past kMaxEntries the remaining rows are skipped. No duplicate check is made, so a camera
        // added twice gets two external numbers.
        if (count >= kMaxEntries || !AvailableAt(availableList_->GetItemData(row), camera)) continue;
        cameras_.push_back(camera);
    }
    RefillMappedList();
}

void DialogCameraMappings::AddOtherCamera() {
    const int camera = ReadNumber(kOtherCamera);
    // Reads the first number from the field, not first_. It is adopted only when it and the camera
    // both lie in 1..kMaxExternal and the same count limits as the selected-camera path hold.
    const int first = ReadNumber(kFirstNumber);
    const long long count = static_cast<long long>(cameras_.size());
    if (camera < 1 || camera > kMaxExternal || first < 1 || first > kMaxExternal) return;
    if (count >= kMaxEntries || count + first - 1 > kMaxExternal - 1) return;
    first_ = first;
    cameras_.push_back(camera);
    RefillMappedList();
}

void DialogCameraMappings::RemoveSelected() {
    // Erasing shifts later entries down, so the indices must come highest first for each erase to
    // hit the camera chosen.
    for (std::size_t index : SelectedEntriesLastFirst(mappedList_, cameras_.size())) {
        cameras_.erase(cameras_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    RefillMappedList();
}

void DialogCameraMappings::PickAvailable() {
    if (availableList_->GetSelectedCount() != 1) return;
    int camera = 0;
    if (AvailableAt(availableList_->GetItemData(availableList_->GetSelectionMark()), camera)) {
        Item<ui::Edit>(kOtherCamera).SetWindowText(std::to_wstring(camera));
    }
}

// Menu commands are matched by id alone. Every command, handled or not, still goes on to
// ui::Dialog::OnCommand.
bool DialogCameraMappings::OnCommand(int id, int code) {
    if (id == kFirstNumber && code == ui::EN_CHANGE) {
        ApplyFirstNumberRule();
    } else if (id == kAddSelected && code == ui::BN_CLICKED) {
        AddSelectedCameras();
    } else if (id == kAddOther && code == ui::BN_CLICKED) {
        AddOtherCamera();
    } else if (id == kMenuAdd) {
        AddSelectedCameras();
    } else if (id == kMenuRemove) {
        RemoveSelected();
    }
    return ui::Dialog::OnCommand(id, code);
}

std::intptr_t DialogCameraMappings::OnNotify(int id, int code) {
    if (id == kAvailableList && code == ui::NM_CLICK) PickAvailable();
    return 0;
}

void DialogCameraMappings::OnContextMenu(ui::Control* control, ui::Point at) {
    // The available list's menu is tried first; the mapped list's menu is tried only when that
    // call returns false.
    if (!ShowSelectionMenu(*this, control, availableList_, AvailableMenu(), at))
        ShowSelectionMenu(*this, control, mappedList_, MappedMenu(), at);
}

// This is the only place the working copy reaches the caller, and only when a settings record was
// given.
void DialogCameraMappings::OnOK() {
    if (mappings_) {
        mappings_->first = first_;
        mappings_->cameras = cameras_;
    }
    ui::Dialog::OnOK();
}
