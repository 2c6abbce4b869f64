#pragma once
// The main window: owns the controller, shows the event log, the connected clients and the
// video servers, opens the settings dialogs and hides to the tray. Modeless: hiding a modal
// toolkit dialog would end it. Other threads reach it only through the two posts.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Dialog.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/TrayIcon.h"
#include "clients/interfaces/InterfaceMainView.h"
#include "clients/listener/ClientInfo.h"
#include "serverlink/registry/IZorServerManager.h"

namespace controller {
class QELController;
}

class CVantrelDlg : public ui::Dialog, public interfaces::InterfaceMainView {
public:
    static constexpr int kSettings = 1000;
    static constexpr int kServers = 1001;
    static constexpr int kHide = 1003;
    static constexpr int kClientList = 1004;
    static constexpr int kServerList = 1005;
    static constexpr int kLog = 1006;
    static constexpr int kCameras = 1010;
    static constexpr int kAutoscroll = 1038;

    static constexpr int kLogTimer = 102;
    static constexpr int kStartTimer = 103;

    static constexpr unsigned kTrayMessage = ui::WM_USER + 10;
    static constexpr unsigned kClientsChanged = ui::WM_USER + 11;
    static constexpr unsigned kServersChanged = ui::WM_USER + 12;
    // This platform's WM_CLOSE: SIGTERM and SIGINT arrive as it.
    static constexpr unsigned kClose = 0x0010;

    static constexpr int kMenuShow = 32773;
    static constexpr int kMenuExit = 32774;
    static constexpr int kMenuDisconnect = 32778;
    static constexpr int kMenuBlock10 = 32779;
    static constexpr int kMenuBlock = 32780;
    static constexpr int kMenuAbout = 16;

    static constexpr int kMaxLogLines = 200;
    static constexpr int kKeptLogLines = 80;

    using ControllerFactory = std::function<std::unique_ptr<controller::QELController>(interfaces::InterfaceMainView*)>;

    // Without a factory the real controller is made; without a folder the program's own is
    // taken.
    explicit CVantrelDlg(ControllerFactory makeController = nullptr,
                         std::optional<std::wstring> programFolder = std::nullopt);
    ~CVantrelDlg() override;
    const char* ClassName() const override { return "CVantrelDlg"; }
    static const ui::DialogResource& Template();
    static const ui::MenuResource& TrayMenu();
    static const ui::MenuResource& ClientsMenu();

    void ClientsChanged() override;
    void ServersChanged() override;

    void FillServersList(const std::vector<ServerState>& states);
    void FillClientsList(const std::vector<ClientInfo>& clients);
    void HideToTray();
    void ShowFromTray();
    void RunClientCommand(int command);

    controller::QELController* Controller() const { return controller_.get(); }
    bool TrayIconShown() const { return tray_.IsShown(); }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& exchange) override;
    bool OnCommand(int id, int code) override;
    void OnContextMenu(ui::Control* control, ui::Point at) override;
    void OnTimer(int id) override;
    std::intptr_t OnMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    bool OnHelp() override { return false; }
    void OnDestroy() override;

private:
    int trimTicks_ = 0;  // log-timer ticks since the allocator last gave back free memory
    void SetProgramPaths();
    void PumpLog();
    void RefreshClients();
    void RefreshServers();
    void RefreshOrHold(bool& held, void (CVantrelDlg::*refresh)());
    void RunHeldRefreshes();
    // Runs a settings dialog or the about box as a child; false when it was not closed with
    // "Сохранить" or a close request came while it was open.
    bool RunChild(ui::Dialog& child);
    void EndInnermost();
    void EditServers();
    void EditCameras();
    void EditConnections();
    void ShowAbout();

    ControllerFactory makeController_;
    std::optional<std::wstring> programFolder_;
    std::unique_ptr<controller::QELController> controller_;
    ui::TrayIcon tray_;
    ui::ListView* clients_ = nullptr;
    ui::ListView* servers_ = nullptr;
    ui::ListBox* log_ = nullptr;
    int autoscroll_ = 1;
    // A settings.txt unreadable at start is never written, not even its [Window] section.
    bool settingsReadable_ = true;
    // The children open, innermost last. The tray menu stays usable while one runs its loop;
    // a close ends them innermost first, and the window once they have all gone.
    std::vector<ui::Dialog*> children_;
    bool closeRequested_ = false;
    std::atomic<bool> clientsPending_{false};
    std::atomic<bool> serversPending_{false};
    bool clientsHeld_ = false;
    bool serversHeld_ = false;
};
