#include "app/main/CVantrelDlg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <exception>
#include <set>
#include <utility>

#include "app/dialogs/CAboutDlg.h"
#include "app/dialogs/DialogCameraMappings.h"
#include "app/dialogs/DialogConnectionsSettings.h"
#include "app/dialogs/DialogZorSettings.h"
#include "app/dialogs/SelectionMenu.h"
#include "ui/DataExchange.h"
#include "ui/Icons.h"
#include "ui/WindowCodes.h"
#include "clients/controller/QELController.h"
#include "clients/packet/ProxyZorClient.h"
#include "common/EventLog.h"
#include "ui/ListSelection.h"
#include "common/ProcessHelpers.h"
#include "common/SettingsStorage.h"
#include "common/TextHelpers.h"
#include "platform/ProcessFolder.h"

namespace {

// About every 10 s of the log timer: the memory that the threads' allocator pools hold free
// goes back to the system (measured: 8 servers of 66 cameras, 171 MB resident against 210 MB,
// the pools' free pieces left by the start-up's burst of pictures and decoders).
constexpr int kTrimTicks = 13;
constexpr const wchar_t* kTitle = L"Vantrel 0.9.7.3";
constexpr const wchar_t* kTip = L"Vantrel";
constexpr const char* kWriteFailed = "Не удалось записать настройки в settings.txt.";

std::wstring Number(int value) { return std::to_wstring(value); }

std::wstring StatusText(const ServerState& state) {
    switch (state.state) {
    case 1: return L"Подключение...";
    case 3: {
        if (state.loginRefused) return L"Пароль не принят";
        if (state.cameraCount == 0) return L"Подключен (Нет камер)";
        return L"Подключен (" + Number(state.firstCamera) + L"-" + Number(state.lastCamera) + L")";
    }
    case 4: return L"Ошибка сети";
    case 5: return L"Хост не найден";
    case 6: return L"Harbrook не запущен";
    case 0:
    case 2: return L"Отключен";
    default: return L"-";
    }
}

std::wstring ClientType(int type) {
    if (type == 1) return L"Orlavix";
    if (type == 2) return L"Mobile";
    return L"";
}

// Row `row` shows these texts, written in place or inserted.
void PutRow(ui::ListView& list, int row, const std::vector<std::wstring>& texts, std::uintptr_t data) {
    if (row < list.GetItemCount()) {
        list.SetItemText(row, 0, texts[0]);
    } else {
        list.InsertItem(row, texts[0]);
    }
    for (std::size_t column = 1; column < texts.size(); ++column)
        list.SetItemText(row, static_cast<int>(column), texts[column]);
    list.SetItemData(row, data);
}

void DropRowsFrom(ui::ListView& list, int count) {
    while (list.GetItemCount() > count) list.DeleteItem(list.GetItemCount() - 1);
}

// The running program's controller; its bridge runs the live streams through ffmpeg children.
std::unique_ptr<controller::QELController> MakeController(interfaces::InterfaceMainView* view) {
    controller::QELController::Options options;
    // The program tests shorten the time a begun request has, so that clients which never end
    // theirs go within the test's time.
    if (const char* limit = std::getenv("VANTREL_TEST_FIRST_BYTES_MS"); limit && std::atoi(limit) > 0)
        options.listener.firstBytesTimeout = std::chrono::milliseconds(std::atoi(limit));
    return std::make_unique<controller::QELController>(view, std::move(options));
}

void ReportWrite(bool written) {
    if (!written) PrintLog(1, "%s", kWriteFailed);
}

}  // namespace

const ui::DialogResource& CVantrelDlg::Template() {
    using ui::ControlKind;
    static const ui::DialogResource resource{102, L"Vantrel", 586, 237, 8, L"MS Shell Dlg", ui::kMinimizeBox, {
        {kServers, ControlKind::PushButton, L"Серверы ZOR", 6, 6, 72, 18},
        {kCameras, ControlKind::PushButton, L"Камеры", 84, 6, 72, 18},
        {kSettings, ControlKind::PushButton, L"Настройки", 162, 6, 72, 18},
        {kHide, ControlKind::DefPushButton, L"_", 558, 6, 24, 18},
        {ui::kNoId, ControlKind::Label, L"Журнал событий", 6, 30, 58, 8},
        {kAutoscroll, ControlKind::CheckBox, L"Прокрутка", 72, 30, 53, 10},
        {kLog, ControlKind::ListBox, L"", 6, 42, 348, 192},
        {ui::kNoId, ControlKind::Label, L"Подключенные клиенты", 360, 30, 85, 8},
        {kClientList, ControlKind::ListView, L"", 360, 42, 222, 84},
        {ui::kNoId, ControlKind::Label, L"Серверы", 360, 132, 31, 8},
        {kServerList, ControlKind::ListView, L"", 360, 145, 222, 89},
    }};
    return resource;
}

// There is no system menu to extend, so the about box ends the tray menu.
const ui::MenuResource& CVantrelDlg::TrayMenu() {
    static const ui::MenuResource menu{134, {
        {kMenuShow, L"Окно программы"},
        {0, L""},
        {kMenuExit, L"Выход"},
        {0, L""},
        {kMenuAbout, L"О программе..."},
    }};
    return menu;
}

const ui::MenuResource& CVantrelDlg::ClientsMenu() {
    static const ui::MenuResource menu{135, {
        {kMenuDisconnect, L"Отключить"},
        {kMenuBlock10, L"Заблокировать на 10 мин."},
        {kMenuBlock, L"Заблокировать"},
    }};
    return menu;
}

CVantrelDlg::CVantrelDlg(ControllerFactory makeController, std::optional<std::wstring> programFolder)
    : ui::Dialog(Template()),
      makeController_(std::move(makeController)),
      programFolder_(std::move(programFolder)),
      tray_(*this, kTrayMessage) {}

CVantrelDlg::~CVantrelDlg() { DestroyWindow(); }

// A refresh that is still waiting shows every change made before it runs: a flood of
// connections posts one, not one each.
void CVantrelDlg::ClientsChanged() {
    if (!clientsPending_.exchange(true)) GetPoster()->Post(kClientsChanged);
}

void CVantrelDlg::ServersChanged() {
    if (!serversPending_.exchange(true)) GetPoster()->Post(kServersChanged);
}

void CVantrelDlg::DoDataExchange(ui::DataExchange& exchange) {
    exchange.Control(kClientList, clients_);
    exchange.Control(kServerList, servers_);
    exchange.Control(kLog, log_);
    exchange.Check(kAutoscroll, autoscroll_);
}

void CVantrelDlg::SetProgramPaths() {
    std::wstring folder = programFolder_ ? *programFolder_ : GetProcessDirectoryW(platform::CurrentProcessId());
    if (folder.empty()) return;
    if (folder.back() != L'/') folder += L'/';
    SetSettingsPath(SettingsPathInFolder(folder));
}

bool CVantrelDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetIcon(ui::kIconGateway);
    SetWindowText(kTitle);
    SetProgramPaths();
    settingsReadable_ = SettingsStorage().CheckReadable();
    WindowSettings window;
    SettingsStorage().ReadWindow(&window);
    autoscroll_ = window.autoscroll;
    UpdateData(false);

    const unsigned style = ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_GRIDLINES;
    servers_->SetExtendedStyle(style);
    servers_->InsertColumn(0, L"Адрес", ui::LVCFMT_LEFT, 110);
    servers_->InsertColumn(1, L"Порт", ui::LVCFMT_LEFT, 50);
    servers_->InsertColumn(2, L"Статус", ui::LVCFMT_LEFT, 144);
    clients_->SetExtendedStyle(style);
    clients_->InsertColumn(0, L"Адрес", ui::LVCFMT_LEFT, 100);
    clients_->InsertColumn(1, L"Пароль", ui::LVCFMT_LEFT, 70);
    clients_->InsertColumn(2, L"Тип клиента", ui::LVCFMT_LEFT, 140);

    // Without a controller the window still edits settings.txt; every call into it is skipped.
    try {
        controller_ = makeController_ ? makeController_(this) : MakeController(this);
    } catch (const std::exception& failure) {
        PrintLog(1, "Не удалось запустить службы: %s", failure.what());
    }
    // The renumbering first: a login takes its cameras when it is made and keeps them, and a
    // server that connects has the cameras asked for that the renumbering lists, so neither
    // may come before it. The servers connect off this thread.
    if (controller_) {
        controller_->ApplyCameraSettings();
        controller_->ApplyAppSettings();
        controller_->ApplyZorSettings();
    }
    SetTimer(kLogTimer, 777);
    SetTimer(kStartTimer, 100);
    RefreshServers();
    return true;
}

void CVantrelDlg::PumpLog() {
    LogEntry entry;
    while (NextLogEntry(&entry)) {
        SetLastShownLogSequence(entry.sequence);
        log_->AddString(AnsiToWide(LogTimePrefix(std::chrono::system_clock::now()) + entry.text));
        if (log_->GetCount() > kMaxLogLines) {
            log_->SetRedraw(false);
            std::vector<std::wstring> kept;
            for (int i = log_->GetCount() - kKeptLogLines; i < log_->GetCount(); ++i) kept.push_back(log_->GetText(i));
            log_->ResetContent();
            for (const std::wstring& line : kept) log_->AddString(line);
            log_->SetRedraw(true);
        }
        if (autoscroll_ && log_->GetCount() > 0) log_->SetCurSel(log_->GetCount() - 1);
    }
}

void CVantrelDlg::OnTimer(int id) {
    // The timers wait while a settings dialog is open: the window behind it stays as it was.
    if (!children_.empty()) return;
    if (id == kLogTimer) {
        PumpLog();
        if (++trimTicks_ >= kTrimTicks) {
            trimTicks_ = 0;
            malloc_trim(0);
        }
    } else if (id == kStartTimer) {
        KillTimer(kStartTimer);
        if (IsIconic()) HideToTray();
    }
}

void CVantrelDlg::HideToTray() { tray_.HideOwnerToTray(ui::kIconGateway, kTip); }

void CVantrelDlg::ShowFromTray() {
    ShowWindow(ui::SW_SHOW);
    tray_.Remove();
    if (IsIconic()) ShowWindow(ui::SW_SHOWNORMAL);
    // A box opened from the tray menu holds the window's input: it stays in front of it.
    RaiseOwnedWindows();
}

void CVantrelDlg::FillServersList(const std::vector<ServerState>& states) {
    servers_->SetRedraw(false);
    for (std::size_t i = 0; i < states.size(); ++i) {
        const ServerState& state = states[i];
        PutRow(*servers_, static_cast<int>(i), {AnsiToWide(state.host), Number(state.port), StatusText(state)}, i);
    }
    DropRowsFrom(*servers_, static_cast<int>(states.size()));
    servers_->SetRedraw(true);
}

void CVantrelDlg::FillClientsList(const std::vector<ClientInfo>& clients) {
    // Rows are rewritten in place: the selection follows the client ids, not the rows, so a
    // command never reaches a client that moved into a selected row.
    std::set<std::uintptr_t> selected;
    for (int row : GetSelectedItems(clients_)) selected.insert(clients_->GetItemData(row));
    // The window shows the new rows in one go, by what changed.
    clients_->SetRedraw(false);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const ClientInfo& client = clients[i];
        const std::wstring mask = client.loginText.empty() ? L"" : L"********";
        const auto id = static_cast<std::uintptr_t>(static_cast<unsigned>(client.clientId));
        PutRow(*clients_, static_cast<int>(i), {AnsiToWide(client.ip), mask, ClientType(client.clientType)}, id);
        clients_->SetItemState(static_cast<int>(i), selected.count(id) ? ui::LVIS_SELECTED : 0, ui::LVIS_SELECTED);
    }
    DropRowsFrom(*clients_, static_cast<int>(clients.size()));
    clients_->SetRedraw(true);
}

void CVantrelDlg::RefreshClients() {
    if (!controller_) return;
    std::vector<ClientInfo> clients;
    if (auto pool = controller_->GetClientPool()) clients = pool->GetClients();
    FillClientsList(clients);
}

void CVantrelDlg::RefreshServers() {
    if (controller_) FillServersList(controller_->GetHelper().GetServerStateList());
}

void CVantrelDlg::OnContextMenu(ui::Control* control, ui::Point at) {
    ShowSelectionMenu(*this, control, clients_, ClientsMenu(), at);
}

void CVantrelDlg::RunClientCommand(int command) {
    struct Target {
        unsigned id;
        std::string address;
    };
    std::vector<Target> targets;
    for (int row : GetSelectedItems(clients_))
        targets.push_back({static_cast<unsigned>(clients_->GetItemData(row)), WideToAnsi(clients_->GetItemText(row, 0))});
    for (const Target& target : targets) {
        const int id = static_cast<int>(target.id);
        if (command == kMenuDisconnect) {
            PrintLog(2, "Принудительное отключение %s (%i).", target.address.c_str(), id);
            if (!controller_) continue;
            if (auto pool = controller_->GetClientPool()) pool->DisconnectClient(target.id);
        } else if (command == kMenuBlock10) {
            PrintLog(2, "Блокировка на 10 минут %s (%i).", target.address.c_str(), id);
            if (controller_) controller_->BlockClient(target.id, 0.006944444444444444);
        } else if (command == kMenuBlock) {
            PrintLog(2, "Блокировка %s (%i).", target.address.c_str(), id);
            if (controller_) controller_->BlockClient(target.id, 3650);
        }
    }
}

// The lists wait behind an open settings dialog as the timers do; however many refreshes were
// posted meanwhile, one follows when it closes.
void CVantrelDlg::RefreshOrHold(bool& held, void (CVantrelDlg::*refresh)()) {
    if (!children_.empty()) {
        held = true;
        return;
    }
    (this->*refresh)();
}

void CVantrelDlg::RunHeldRefreshes() {
    if (std::exchange(clientsHeld_, false)) RefreshClients();
    if (std::exchange(serversHeld_, false)) RefreshServers();
}

bool CVantrelDlg::RunChild(ui::Dialog& child) {
    children_.push_back(&child);
    const int result = child.DoModal();
    children_.erase(std::find(children_.begin(), children_.end(), &child));
    if (closeRequested_) {
        EndInnermost();
        return false;
    }
    if (children_.empty()) RunHeldRefreshes();
    return result == ui::IDOK;
}

// A close goes to the innermost child first; each child that ends passes it on outwards.
void CVantrelDlg::EndInnermost() {
    if (children_.empty()) {
        EndDialog(ui::IDCANCEL);
    } else {
        children_.back()->EndDialog(ui::IDCANCEL);
    }
}

void CVantrelDlg::EditServers() {
    std::vector<ServerSettingsEntry> servers;
    SettingsStorage().ReadServers(&servers);
    DialogZorSettings dialog(&servers, this);
    if (!RunChild(dialog)) return;
    ReportWrite(SettingsStorage().WriteServers(servers));
    if (controller_) controller_->ApplyZorSettings();
}

void CVantrelDlg::EditCameras() {
    CameraMappingSettings mappings;
    SettingsStorage().ReadCameraMappings(&mappings);
    std::vector<int> available;
    if (controller_) {
        std::vector<CameraRange> ranges;
        auto manager = controller_->GetHelper().GetServerManager();
        if (manager && manager->GetCameraRanges(&ranges) == 0) {
            for (const CameraRange& range : ranges)
                for (int k = 0; k < range.count; ++k) available.push_back(range.first + k);
        }
    }
    DialogCameraMappings dialog(this, &available, &mappings);
    if (!RunChild(dialog)) return;
    ReportWrite(SettingsStorage().WriteCameraMappings(mappings));
    if (controller_) controller_->ApplyCameraSettings();
}

void CVantrelDlg::EditConnections() {
    SettingsStorage storage;
    std::vector<BlockEntry> blocks;
    storage.ReadUserActions(&blocks);
    unsigned port = 0;
    storage.ReadPort(&port);
    UserSettings users;
    storage.ReadUsers(&users);
    CameraMappingSettings mappings;
    storage.ReadCameraMappings(&mappings);
    int editedPort = static_cast<int>(port);
    DialogConnectionsSettings dialog(&blocks, &editedPort, &users, &mappings, this, &zor_stuff::ProxyZorClient::SetJpegQuality);
    if (!RunChild(dialog)) return;
    bool written = storage.WriteUserActions(blocks);
    if (editedPort != 0) {
        const auto value = static_cast<std::uint16_t>(editedPort);
        written = storage.WriteUShort(&value, "QELSettings", "Port") && written;
    }
    written = storage.WriteUsers(users) && written;
    ReportWrite(written);
    if (controller_) controller_->ApplyAppSettings();
}

// One child at a time: the tray menu reaches the about box while another child is open, and
// then brings that one forward instead.
void CVantrelDlg::ShowAbout() {
    if (!children_.empty()) {
        RaiseOwnedWindows();
        return;
    }
    CAboutDlg about(this);
    RunChild(about);
}

bool CVantrelDlg::OnCommand(int id, int code) {
    switch (id) {
    case kMenuShow: ShowFromTray(); return true;
    case kMenuExit:
        tray_.Remove();
        GetPoster()->Post(kClose);
        return true;
    case kMenuDisconnect:
    case kMenuBlock10:
    case kMenuBlock: RunClientCommand(id); return true;
    case kMenuAbout: ShowAbout(); return true;
    default: break;
    }
    if (code == ui::BN_CLICKED) {
        switch (id) {
        case kServers: EditServers(); return true;
        case kCameras: EditCameras(); return true;
        case kSettings: EditConnections(); return true;
        case kHide: HideToTray(); return true;
        case kAutoscroll: UpdateData(true); return true;
        default: break;
        }
    }
    return ui::Dialog::OnCommand(id, code);
}

std::intptr_t CVantrelDlg::OnMessage(unsigned message, std::uintptr_t, std::intptr_t lParam) {
    if (message == kTrayMessage) {
        if (lParam == ui::WM_LBUTTONDBLCLK) {
            ShowFromTray();
        } else if (lParam == ui::WM_RBUTTONDOWN) {
            TrackPopupMenu(TrayMenu(), GetMessagePos(), ui::TPM_RIGHTALIGN | ui::TPM_HORNEGANIMATION);
        }
    } else if (message == kClientsChanged) {
        // Cleared before the list is read: a change from now on posts again.
        clientsPending_ = false;
        RefreshOrHold(clientsHeld_, &CVantrelDlg::RefreshClients);
    } else if (message == kServersChanged) {
        serversPending_ = false;
        RefreshOrHold(serversHeld_, &CVantrelDlg::RefreshServers);
    } else if (message == kClose) {
        // A settings dialog still open is cancelled first; the window closes once it has gone.
        closeRequested_ = true;
        EndInnermost();
    }
    return 0;
}

void CVantrelDlg::OnDestroy() {
    KillTimer(kLogTimer);
    controller_.reset();
    tray_.Remove();
    WindowSettings window;
    window.autoscroll = autoscroll_;
    if (settingsReadable_ && !SettingsStorage().WriteWindow(&window))
        std::fprintf(stderr, "vantrel: the [Window] section of settings.txt could not be written\n");
}
