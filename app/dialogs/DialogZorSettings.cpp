/*
 * Edits the list of video servers. The constructor copies the caller's vector into working_. Add
 * and Delete change only that copy and then rebuild the list from it, and OnOK writes the copy
 * back through the caller's pointer, so Cancel leaves the caller's vector as it was. Each row's
 * item data is its index into working_, which is how deletion finds the entries behind the
 * selected rows.
 */
#include "app/dialogs/DialogZorSettings.h"

#include <algorithm>

#include "ui/DataExchange.h"
#include "ui/WindowCodes.h"
#include "ui/ListSelection.h"
#include "platform/NumberText.h"
#include "common/TextHelpers.h"

namespace {

constexpr int kDefaultPort = 5001;
// Every server added here gets this traffic value, since the dialog has no field for it.
constexpr int kDefaultTraffic = 524288;

}  // namespace

const ui::DialogResource& DialogZorSettings::Template() {
    using ui::ControlKind;
    static const ui::DialogResource resource{103, L"Серверы ZOR", 316, 153, 8, L"MS Shell Dlg", 0, {
        {ui::IDOK, ControlKind::DefPushButton, L"Сохранить", 186, 132, 73, 20},
        {ui::IDCANCEL, ControlKind::PushButton, L"Отмена", 263, 138, 50, 14},
        {kServerList, ControlKind::ListView, L"", 6, 6, 174, 84},
        {kDelete, ControlKind::PushButton, L"Удалить", 6, 96, 66, 18},
        {ui::kNoId, ControlKind::Label, L"Адрес", 186, 6, 22, 8},
        {ui::kNoId, ControlKind::Label, L"Порт", 186, 24, 18, 8},
        {ui::kNoId, ControlKind::Label, L"Пароль", 186, 42, 26, 8},
        {kAddress, ControlKind::Edit, L"", 216, 6, 96, 12},
        {kPort, ControlKind::Edit, L"", 216, 24, 54, 12},
        {kPassword, ControlKind::Edit, L"", 216, 42, 54, 12, ui::kPassword},
        {kAdd, ControlKind::PushButton, L"Добавить", 216, 60, 66, 18},
    }};
    return resource;
}

DialogZorSettings::DialogZorSettings(std::vector<ServerSettingsEntry>* servers, ui::Dialog* parent)
    : ui::Dialog(Template(), parent), servers_(servers), working_(servers ? *servers : std::vector<ServerSettingsEntry>{}) {}

void DialogZorSettings::DoDataExchange(ui::DataExchange& exchange) {
    exchange.Text(kAddress, address_);
    exchange.Text(kPort, port_);
    exchange.Text(kPassword, password_);
    exchange.Control(kServerList, list_);
}

bool DialogZorSettings::OnInitDialog() {
    // list_ stays null until DoDataExchange binds it, so it is used only after the base
    // initialisation.
    ui::Dialog::OnInitDialog();
    list_->InsertColumn(0, L"Адрес", ui::LVCFMT_LEFT, 160);
    list_->InsertColumn(1, L"Порт", ui::LVCFMT_LEFT, 70);
    list_->SetExtendedStyle(ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_GRIDLINES);
    RefillServerList();
    return true;
}

void DialogZorSettings::RefillServerList() {
    // The rows are rebuilt from working_ after every change, so row i and its item data always
    // stand for entry i.
    list_->DeleteAllItems();
    for (std::size_t i = 0; i < working_.size(); ++i) {
        const int row = list_->InsertItem(static_cast<int>(i), AnsiToWide(working_[i].host));
        list_->SetItemText(row, 1, std::to_wstring(working_[i].port));
        list_->SetItemData(row, i);
    }
}

bool DialogZorSettings::OnCommand(int id, int code) {
    if (code == ui::BN_CLICKED && id == kAdd) {
        AddServer();
        return true;
    }
    if (code == ui::BN_CLICKED && id == kDelete) {
        DeleteServers();
        return true;
    }
    return ui::Dialog::OnCommand(id, code);
}

void DialogZorSettings::AddServer() {
    // Reads the three fields into the members; an empty field ends the add with nothing changed.
    UpdateData(true);
    if (address_.empty() || port_.empty() || password_.empty()) return;
    ServerSettingsEntry entry;
    entry.host = WideToAnsi(address_);
    entry.password = WideToAnsi(password_);
    entry.traffic = kDefaultTraffic;
    entry.port = ReadIntLikeAtoi(WideToAnsi(port_));
    // A port text that reads as 0, such as "0", falls back to 5001.
    if (entry.port == 0) entry.port = kDefaultPort;
    // A server counts as known by host and port alone, so the same pair with another password is
    // dropped without a message.
    const bool known = std::any_of(working_.begin(), working_.end(), [&](const ServerSettingsEntry& server) {
        return server.host == entry.host && server.port == entry.port;
    });
    if (known) return;
    // settings.txt keeps no more: a further one would be gone at the next reading. The fields
    // keep what was typed.
    if (working_.size() >= static_cast<std::size_t>(kMaxServerEntries)) {
        MessageBox(L"Можно указать не более " + std::to_wstring(kMaxServerEntries) +
                       L" сервера. Удалите один из серверов списка, чтобы добавить новый.",
                   Template().caption, ui::MB_OK | ui::MB_ICONWARNING);
        return;
    }
    working_.push_back(entry);
    RefillServerList();
}

void DialogZorSettings::DeleteServers() {
    // Each selected row's item data is its working_ index, and erasing from the highest index down
    // keeps the indices still to be erased valid.
    for (std::size_t index : SelectedEntriesLastFirst(list_, working_.size())) {
        working_.erase(working_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    RefillServerList();
}

void DialogZorSettings::OnOK() {
    // The caller's vector changes only here, so Cancel skips this step.
    if (servers_) *servers_ = working_;
    ui::Dialog::OnOK();
}
