/*
 * Runs the network and users dialog on working copies of the block list, port and user settings
 * taken in the constructor. FillDialog loads the controls, and the change handlers then edit the
 * working copies. RefillUserList and RefillBlockList redraw the lists, and each row keeps its
 * entry's index as item data, so hidden entries never shift the mapping. A user's rights live in
 * the checkboxes only while that user is selected; StoreSelectedRights writes them back before any
 * switch, delete or save. OnOK checks the port and then copies every working copy to the caller.
 */
#include "app/dialogs/DialogConnectionsSettings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/dialogs/SelectionMenu.h"
#include "ui/DataExchange.h"
#include "ui/Edit.h"
#include "ui/WindowCodes.h"
#include "ui/ListSelection.h"
#include "platform/NumberText.h"
#include "common/TextHelpers.h"
#include "platform/Text.h"

namespace {

constexpr int kMaxPort = 65535;
constexpr std::size_t kPasswordLimit = 9;  // a password has at most 8 characters
// New users read up to 15 characters, but PasswordChanged already holds the field to 8.
constexpr std::size_t kNewUserLimit = 15;
constexpr std::size_t kMaxHostLength = 100;
// A new block lasts this many days, far above kLongestShownBlock, so its remaining time shows as
// "-".
constexpr double kBlockDays = 99999;
constexpr double kLongestShownBlock = 350;
// Block entries whose start or duration fall outside 0..this value are not listed.
constexpr double kLargestBlockField = 1000000;
constexpr int kMinJpegQuality = 20;
constexpr int kMaxJpegQuality = 100;

// The controls ShowRights hides together while no user is selected.
const int kRightsPanel[] = {DialogConnectionsSettings::kRightsGroup, DialogConnectionsSettings::kArchive,
                            DialogConnectionsSettings::kTele,        DialogConnectionsSettings::kState,
                            DialogConnectionsSettings::kAllCameras,  DialogConnectionsSettings::kCamerasLabel,
                            DialogConnectionsSettings::kCameraList};

bool IsCyrillicLetter(unsigned char c) { return c >= 0xC0; }  // А..я of CP1251, without Ё and ё

bool PasswordCharacter(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsCyrillicLetter(c);
}

// The letters the password filter lets in are the Latin ones and А..я; both have their
// capitals 0x20 below the small letters.
unsigned char FoldCase(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDF) return static_cast<unsigned char>(c + 0x20);
    return c;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(static_cast<unsigned char>(x)) == FoldCase(static_cast<unsigned char>(y));
           });
}

// settings.txt reads a block entry back as blank-separated fields.
bool HoldsWhiteSpace(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    });
}

// Cuts the wide text to limit characters before converting, so the limit counts characters as
// typed.
std::string ReadAnsi(const ui::Edit& field, std::size_t limit) {
    return WideToAnsi(field.GetWindowText().substr(0, limit));
}

}  // namespace

const ui::DialogResource& DialogConnectionsSettings::Template() {
    using ui::ControlKind;
    static const ui::DialogResource resource{105, L"Настройки сетевых подключений", 454, 327, 8, L"MS Shell Dlg", 0, {
        {ui::kNoId, ControlKind::GroupBox, L"Настройки сети", 6, 6, 144, 30},
        {ui::kNoId, ControlKind::Label, L"TCP-порт", 12, 18, 32, 8},
        {kPort, ControlKind::Edit, L"", 48, 18, 36, 12, ui::kDigitsOnly},
        {ui::kNoId, ControlKind::GroupBox, L"", 156, 6, 294, 30},
        {ui::kNoId, ControlKind::Label, L"Качество JPEG:", 162, 18, 54, 8},
        {kJpegLabel, ControlKind::Label, L"xx", 216, 18, 14, 8},
        {kJpegSlider, ControlKind::Slider, L"", 229, 17, 83, 12, ui::kNoTicks},
        {ui::kNoId, ControlKind::Label, L"Рекомендуемое значение от 50 до 80", 318, 18, 128, 8},
        {ui::kNoId, ControlKind::GroupBox, L"Пароли пользователей", 6, 36, 144, 108},
        {kCheckPasswords, ControlKind::CheckBox, L"Проверять пароли", 12, 48, 79, 10},
        {kPassword, ControlKind::Edit, L"", 12, 66, 48, 12},
        {kAddUser, ControlKind::PushButton, L"Добавить", 66, 66, 54, 12},
        {kUserList, ControlKind::ListView, L"", 12, 84, 132, 54, ui::kShowSelectionAlways},
        {kRightsGroup, ControlKind::GroupBox, L"", 6, 144, 144, 180},
        {kArchive, ControlKind::CheckBox, L"Архив", 12, 154, 37, 10},
        {kTele, ControlKind::CheckBox, L"Телеметрия", 12, 167, 56, 10},
        {kState, ControlKind::CheckBox, L"Состояние камер", 12, 178, 74, 10},
        {kCamerasLabel, ControlKind::Label, L"Камеры:", 96, 154, 30, 8},
        {kAllCameras, ControlKind::CheckBox, L"Все", 96, 167, 27, 10},
        {kCameraList, ControlKind::CheckListBox, L"", 96, 180, 48, 138},
        {ui::kNoId, ControlKind::GroupBox, L"Заблокированные адреса", 156, 36, 294, 204},
        {kBlockList, ControlKind::ListView, L"", 162, 48, 282, 162},
        {kAddress, ControlKind::Edit, L"", 240, 216, 126, 14},
        {kBlock, ControlKind::PushButton, L"Заблокировать", 366, 216, 72, 18},
        {ui::IDOK, ControlKind::DefPushButton, L"Сохранить", 318, 306, 72, 18},
        {ui::IDCANCEL, ControlKind::PushButton, L"Отмена", 396, 311, 54, 12},
    }};
    return resource;
}

const ui::MenuResource& DialogConnectionsSettings::UsersMenu() {
    static const ui::MenuResource menu{136, {{kMenuDeleteUsers, L"Удалить"}}};
    return menu;
}

const ui::MenuResource& DialogConnectionsSettings::BlocksMenu() {
    static const ui::MenuResource menu{137, {{kMenuDeleteBlocks, L"Удалить"}}};
    return menu;
}

// Each caller pointer may be null. That working copy then starts empty, or at port 0, and is not
// written back. The mappings are only read, to number the camera list.
DialogConnectionsSettings::DialogConnectionsSettings(std::vector<BlockEntry>* blocks, int* port, UserSettings* users,
                                                     const CameraMappingSettings* mappings, ui::Dialog* parent,
                                                     JpegQualitySink jpegSink, const timing::Clock& clock)
    : ui::Dialog(Template(), parent),
      blocks_(blocks ? *blocks : std::vector<BlockEntry>{}),
      callerBlocks_(blocks),
      port_(port ? *port : 0),
      callerPort_(port),
      users_(users ? *users : UserSettings{}),
      callerUsers_(users),
      mappings_(mappings),
      jpegSink_(std::move(jpegSink)),
      clock_(&clock) {}

std::wstring DialogConnectionsSettings::FormatRemainingTime(double days) {
    // Negative values, NaN and anything over 350 days give "-". The divisors are an hour and a
    // minute in days, so 2.5 gives "2 д. 12 ч. ", and under one minute gives an empty string.
    if (!(days >= 0 && days <= kLongestShownBlock)) return L"-";
    const int d = static_cast<int>(days);
    const int h = static_cast<int>((days - d) / 0.041666666666666664);
    const int m = static_cast<int>((days - d - h * 0.041666666666666664) / 0.0006944444444444444);
    std::wstring text;
    if (d != 0) text += std::to_wstring(d) + L" д. ";
    if (h != 0) text += std::to_wstring(h) + L" ч. ";
    if (m != 0) text += std::to_wstring(m) + L" мин.";
    return text;
}

void DialogConnectionsSettings::DoDataExchange(ui::DataExchange& exchange) {
    exchange.Text(kPort, portText_);
    exchange.Text(kPassword, passwordText_);
    exchange.Text(kAddress, addressText_);
    exchange.Control(kBlockList, blockList_);
    exchange.Control(kCameraList, cameraList_);
    exchange.Control(kUserList, userList_);
    exchange.Control(kJpegSlider, slider_);
    exchange.Check(kArchive, archive_);
    exchange.Check(kTele, tele_);
    exchange.Check(kState, state_);
    exchange.Check(kAllCameras, allCameras_);
    exchange.Check(kCheckPasswords, checkPasswords_);
}

bool DialogConnectionsSettings::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    FillDialog();
    ShowRights(false);
    return true;
}

void DialogConnectionsSettings::FillDialog() {
    userList_->InsertColumn(0, L"Пароль", ui::LVCFMT_LEFT, 100);
    userList_->SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_GRIDLINES);
    blockList_->InsertColumn(0, L"Хост", ui::LVCFMT_LEFT, 180);
    blockList_->InsertColumn(1, L"Действие", ui::LVCFMT_LEFT, 110);
    blockList_->InsertColumn(2, L"Осталось времени", ui::LVCFMT_LEFT, 110);
    blockList_->SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_GRIDLINES);
    // portText_ reaches the field only through the UpdateData(false) at the end.
    portText_ = std::to_wstring(port_);
    cameraList_->ResetContent();
    if (mappings_) {
        for (std::size_t i = 0; i < mappings_->cameras.size(); ++i) {
            // Adds one check-list row per mapped camera, labelled by its external number.
            // ExternalNumber maps a row back to that number.
            cameraList_->AddString(std::to_wstring(ExternalNumber(static_cast<int>(i))));
        }
    }
    RefillBlockList();
    RefillUserList();
    checkPasswords_ = users_.checkPasswords != 0 ? 1 : 0;
    // A stored quality outside the slider's range is shown clamped, so 10 shows as 20. users_
    // keeps the stored value until the slider moves.
    const int quality = std::clamp(users_.jpegQuality, kMinJpegQuality, kMaxJpegQuality);
    slider_->SetRange(kMinJpegQuality, kMaxJpegQuality);
    slider_->SetPageSize(1);
    slider_->SetPos(quality);
    // Set directly because the label has no member in DoDataExchange.
    Item<ui::Control>(kJpegLabel).SetWindowText(std::to_wstring(quality));
    UpdateData(false);
}

// Row 0 is the first external number: with first 5, row 2 is 7. Without mappings the numbering
// starts at 1.
int DialogConnectionsSettings::ExternalNumber(int row) const { return (mappings_ ? mappings_->first : 1) + row; }

void DialogConnectionsSettings::RefillUserList() {
    userList_->DeleteAllItems();
    for (std::size_t i = 0; i < users_.users.size(); ++i) {
        // Users with an empty password get no row, so row and index can differ; the item data
        // keeps the index into users_.users.
        if (users_.users[i].password.empty()) continue;
        const int row = userList_->InsertItem(static_cast<int>(i), AnsiToWide(users_.users[i].password));
        userList_->SetItemData(row, i);
    }
}

void DialogConnectionsSettings::RefillBlockList() {
    blockList_->DeleteAllItems();
    const double now = clock_->UtcNow();
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const BlockEntry& block = blocks_[i];
        const auto inRange = [](double value) { return value >= 0 && value <= kLargestBlockField; };
        // Only blocking entries (action 1) with start and duration in range that have not yet run
        // out are listed. Rows go at the list's end because skipped entries leave gaps in i.
        if (block.action != 1 || !inRange(block.start) || !inRange(block.duration)) continue;
        if (now > block.start + block.duration) continue;
        const int row = blockList_->InsertItem(blockList_->GetItemCount(), AnsiToWide(block.host));
        blockList_->SetItemText(row, 1, L"Блокирован");
        blockList_->SetItemText(row, 2, FormatRemainingTime(block.start + block.duration - now));
        blockList_->SetItemData(row, i);
    }
}

void DialogConnectionsSettings::ShowRights(bool show) {
    for (int id : kRightsPanel) GetDlgItem(id)->ShowWindow(show);
}

void DialogConnectionsSettings::StoreRights(UserSettingsEntry& user) {
    // Pulls the checkbox states into the members before they are copied.
    UpdateData(true);
    user.archive = archive_;
    user.tele = tele_;
    user.state = state_;
    user.allCameras = allCameras_;
    // The list holds only the cameras of the current renumbering: the others keep their state.
    const int firstShown = ExternalNumber(0);
    const int pastShown = ExternalNumber(cameraList_->GetCount());
    std::vector<int> cameras;
    for (int camera : user.cameras) {
        if (camera < firstShown || camera >= pastShown) cameras.push_back(camera);
    }
    for (int row = 0; row < cameraList_->GetCount(); ++row) {
        if (cameraList_->GetCheck(row)) cameras.push_back(ExternalNumber(row));
    }
    // Sorted because LoadRights looks cameras up by binary search. With first 5 and three rows,
    // stored {2, 6, 9} with rows 0 and 2 checked becomes {2, 5, 7, 9}.
    std::sort(cameras.begin(), cameras.end());
    user.cameras = std::move(cameras);
}

void DialogConnectionsSettings::StoreSelectedRights() {
    // Does nothing while no user is selected (-1) or when the index has fallen out of range.
    if (selected_ >= 0 && static_cast<std::size_t>(selected_) < users_.users.size()) {
        StoreRights(users_.users[static_cast<std::size_t>(selected_)]);
    }
}

void DialogConnectionsSettings::LoadRights(const UserSettingsEntry& user) {
    archive_ = user.archive != 0;
    tele_ = user.tele != 0;
    state_ = user.state != 0;
    allCameras_ = user.allCameras != 0;
    Item<ui::CheckBox>(kArchive).SetCheck(archive_);
    Item<ui::CheckBox>(kTele).SetCheck(tele_);
    Item<ui::CheckBox>(kState).SetCheck(state_);
    Item<ui::CheckBox>(kAllCameras).SetCheck(allCameras_);
    for (int row = 0; row < cameraList_->GetCount(); ++row) {
        // binary_search answers exactly only on a sorted list; lists written by StoreRights are
        // sorted.
        const bool allowed = std::binary_search(user.cameras.begin(), user.cameras.end(), ExternalNumber(row));
        cameraList_->SetCheck(row, allowed ? 1 : 0);
    }
    cameraList_->EnableWindow(!allCameras_);
}

void DialogConnectionsSettings::SelectUser() {
    // The previous user's boxes are saved before selected_ changes; once it changes, they would be
    // stored into the new user.
    StoreSelectedRights();
    selected_ = -1;
    // The row's own index: users with an empty password have no row.
    if (userList_->GetSelectedCount() == 1) {
        const std::uintptr_t index = userList_->GetItemData(userList_->GetSelectionMark());
        if (index < users_.users.size()) selected_ = static_cast<int>(index);
    }
    if (selected_ < 0) {
        ShowRights(false);
        return;
    }
    ShowRights(true);
    LoadRights(users_.users[static_cast<std::size_t>(selected_)]);
}

void DialogConnectionsSettings::PortChanged() {
    ui::Edit& field = Item<ui::Edit>(kPort);
    const int port = ReadIntLikeAtoi(WideToAnsi(field.GetWindowText()));
    // Above 65535 the field is rewritten to 65535, and that rewrite comes back here through
    // EN_CHANGE to store it. A reading of 0 leaves port_ unchanged.
    if (port > kMaxPort) {
        field.SetWindowText(std::to_wstring(kMaxPort));
    } else if (port != 0) {
        port_ = port;
    }
}

void DialogConnectionsSettings::PasswordChanged() {
    ui::Edit& field = Item<ui::Edit>(kPassword);
    const std::string text = ReadAnsi(field, kPasswordLimit);
    // Empty text resets the accepted password. Text under 9 characters made only of digits, Latin
    // letters and А..я becomes the accepted one. Anything else, such as "abc!" after "abc" or a
    // ninth character, puts the last accepted text back.
    if (text.empty()) {
        acceptedPassword_.clear();
    } else if (text.size() < kPasswordLimit &&
               std::all_of(text.begin(), text.end(), [](char c) { return PasswordCharacter(static_cast<unsigned char>(c)); })) {
        acceptedPassword_ = text;
    } else {
        field.SetWindowText(AnsiToWide(acceptedPassword_));
    }
}

void DialogConnectionsSettings::AddUser() {
    const std::string password = ReadAnsi(Item<ui::Edit>(kPassword), kNewUserLimit);
    if (password.empty()) return;
    for (const UserSettingsEntry& user : users_.users) {
        // A password equal to an existing one apart from letter case is not added.
        if (EqualIgnoringCase(user.password, password)) return;
    }
    UserSettingsEntry user;
    user.password = password;
    // A new user starts with every right and all cameras and is not selected.
    user.allCameras = 1;
    user.archive = 1;
    user.tele = 1;
    user.state = 1;
    user.other = 1;
    users_.users.push_back(std::move(user));
    RefillUserList();
}

void DialogConnectionsSettings::BlockAddress() {
    const std::wstring text = Item<ui::Edit>(kAddress).GetWindowText();
    // Empty text, text over 100 characters and, below, any host holding whitespace are ignored.
    if (text.empty() || text.size() > kMaxHostLength) return;
    const std::string host = platform::AsciiLower(WideToAnsi(text));
    if (HoldsWhiteSpace(host)) return;
    const double now = clock_->UtcNow();
    // An existing blocking entry for the same host, expired or not, is restarted from now instead
    // of duplicated. Entries with other actions are left alone.
    const auto found = std::find_if(blocks_.begin(), blocks_.end(),
                                    [&](const BlockEntry& block) { return block.action == 1 && block.host == host; });
    if (found != blocks_.end()) {
        *found = {host, 1, now, kBlockDays};
    } else {
        blocks_.push_back({host, 1, now, kBlockDays});
    }
    RefillBlockList();
}

void DialogConnectionsSettings::DeleteUsers() {
    // Rights are stored while selected_ still names the right user. The erases below shift
    // indices, so the selection is dropped afterwards.
    StoreSelectedRights();
    for (std::size_t index : SelectedEntriesLastFirst(userList_, users_.users.size())) {
        users_.users.erase(users_.users.begin() + static_cast<std::ptrdiff_t>(index));
    }
    selected_ = -1;
    ShowRights(false);
    RefillUserList();
}

void DialogConnectionsSettings::DeleteBlocks() {
    // Rows carry indices into blocks_, so entries that were not listed are never touched.
    for (std::size_t index : SelectedEntriesLastFirst(blockList_, blocks_.size())) {
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    RefillBlockList();
}

bool DialogConnectionsSettings::OnCommand(int id, int code) {
    if (code == ui::EN_CHANGE) {
        if (id == kPort) PortChanged();
        if (id == kPassword) PasswordChanged();
    } else if (code == ui::BN_CLICKED && id == kBlock) {
        BlockAddress();
    } else if (code == ui::BN_CLICKED && id == kAddUser) {
        AddUser();
    } else if (code == ui::BN_CLICKED && id == kAllCameras) {
        UpdateData(true);
        // The All box acts on the list at once, but its value reaches the user only through
        // StoreRights.
        cameraList_->EnableWindow(!allCameras_);
    } else if (code == ui::BN_CLICKED && id == kCheckPasswords) {
        UpdateData(true);
        // The flag goes straight into the working users_ and still needs OK to reach the caller.
        users_.checkPasswords = checkPasswords_ ? 1 : 0;
    } else if (id == kMenuDeleteUsers) {
        DeleteUsers();
    } else if (id == kMenuDeleteBlocks) {
        DeleteBlocks();
    }
    return ui::Dialog::OnCommand(id, code);
}

std::intptr_t DialogConnectionsSettings::OnNotify(int id, int code) {
    if (id == kUserList && code == ui::NM_CLICK) SelectUser();
    return 0;
}

void DialogConnectionsSettings::OnContextMenu(ui::Control* control, ui::Point at) {
    // The user list's menu is tried first; the block list's menu is tried only when that call
    // returns false.
    if (!ShowSelectionMenu(*this, control, userList_, UsersMenu(), at))
        ShowSelectionMenu(*this, control, blockList_, BlocksMenu(), at);
}

void DialogConnectionsSettings::OnHScroll(ui::Control& control, int /*code*/, int position) {
    if (&control != slider_) return;
    // The slider has already moved by its own stepping when it reports: its position is
    // the value, and stepping it again would move two steps per key press.
    const int value = std::clamp(position, slider_->GetRangeMin(), slider_->GetRangeMax());
    Item<ui::Control>(kJpegLabel).SetWindowText(std::to_wstring(value));
    users_.jpegQuality = value;
    // The slider range is 20..100, so the second clamp only guards the sink's 1..100. The sink
    // gets the value at once, while users_ holds it until OK.
    if (jpegSink_) jpegSink_(std::clamp(value, 1, 100));
    slider_->SetPos(value);
}

void DialogConnectionsSettings::OnOK() {
    // The listener could not open a port outside the range: saved, it would only be skipped.
    if (port_ < kLowestClientPort || port_ > kHighestClientPort) {
        MessageBox(L"TCP-порт должен быть от " + std::to_wstring(kLowestClientPort) + L" до " +
                       std::to_wstring(kHighestClientPort) + L": для клиентов открываются пять портов подряд, начиная с него.",
                   Template().caption, ui::MB_OK | ui::MB_ICONWARNING);
        return;
    }
    // Saves the open user's boxes and then replaces the caller's values with the working copies,
    // each only where a pointer was given.
    StoreSelectedRights();
    selected_ = -1;
    if (callerBlocks_) *callerBlocks_ = blocks_;
    if (callerPort_) *callerPort_ = port_;
    if (callerUsers_) *callerUsers_ = users_;
    ui::Dialog::OnOK();
}
