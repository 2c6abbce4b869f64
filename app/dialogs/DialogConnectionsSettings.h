/*
 * Declares the network and users dialog: its control and menu ids, the constructor taking the
 * caller's settings, the sink for live JPEG quality, and read access to the working copies. Each
 * working member is paired with the caller pointer it was copied from, and OnOK writes back
 * through that pointer. The text and int members below mirror controls through DoDataExchange.
 */
#pragma once
// The network and users dialog: client port, JPEG quality, user passwords with their rights
// and cameras, and the blocked addresses, edited on working copies that "Сохранить" hands
// back. Only the JPEG quality leaves at once, through the sink, whatever the outcome.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/Dialog.h"
#include "ui/ListBox.h"
#include "ui/ListView.h"
#include "ui/Resource.h"
#include "ui/Slider.h"
#include "common/Clock.h"
#include "common/SettingsRecords.h"

class DialogConnectionsSettings : public ui::Dialog {
public:
    // Control ids must match the template in the .cpp. The two menu ids arrive from the context
    // menus, not from controls.
    static constexpr int kPort = 1017;
    static constexpr int kBlockList = 1018;
    static constexpr int kAddress = 1020;
    static constexpr int kBlock = 1021;
    static constexpr int kUserList = 1022;
    static constexpr int kArchive = 1023;
    static constexpr int kPassword = 1024;
    static constexpr int kTele = 1025;
    static constexpr int kState = 1026;
    static constexpr int kCameraList = 1027;
    static constexpr int kAllCameras = 1028;
    static constexpr int kAddUser = 1029;
    static constexpr int kRightsGroup = 1035;
    static constexpr int kCamerasLabel = 1036;
    static constexpr int kCheckPasswords = 1038;
    static constexpr int kJpegSlider = 1039;
    static constexpr int kJpegLabel = 1040;
    static constexpr int kMenuDeleteUsers = 32782;
    static constexpr int kMenuDeleteBlocks = 32784;

    // Takes the JPEG quality the packet protocol's replies use from now on, 1..100.
    using JpegQualitySink = std::function<void(int)>;

    // Blocks, port and users may be null; the dialog then starts from empty values and saves
    // nothing back. Mappings only number the camera list. The clock is kept by address and read
    // whenever the block list is redrawn.
    DialogConnectionsSettings(std::vector<BlockEntry>* blocks, int* port, UserSettings* users,
                              const CameraMappingSettings* mappings, ui::Dialog* parent = nullptr,
                              JpegQualitySink jpegSink = nullptr,
                              const timing::Clock& clock = timing::SystemClock());
    const char* ClassName() const override { return "DialogConnectionsSettings"; }
    static const ui::DialogResource& Template();
    static const ui::MenuResource& UsersMenu();
    static const ui::MenuResource& BlocksMenu();

    // "-" outside 0..350 days; otherwise days, hours and minutes, each only when not 0.
    static std::wstring FormatRemainingTime(double days);

    // Read the working copies, which can differ from the caller's until OK.
    const UserSettings& WorkingUsers() const { return users_; }
    int WorkingPort() const { return port_; }
    const std::vector<BlockEntry>& WorkingBlocks() const { return blocks_; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& exchange) override;
    bool OnCommand(int id, int code) override;
    std::intptr_t OnNotify(int id, int code) override;
    void OnContextMenu(ui::Control* control, ui::Point at) override;
    void OnHScroll(ui::Control& control, int code, int position) override;
    void OnOK() override;
    bool OnHelp() override { return false; }

private:
    void FillDialog();
    void RefillUserList();
    void RefillBlockList();
    void ShowRights(bool show);
    void StoreRights(UserSettingsEntry& user);
    void StoreSelectedRights();
    void LoadRights(const UserSettingsEntry& user);
    void SelectUser();
    void PortChanged();
    void PasswordChanged();
    void AddUser();
    void BlockAddress();
    void DeleteUsers();
    void DeleteBlocks();
    int ExternalNumber(int row) const;

    std::vector<BlockEntry> blocks_;
    std::vector<BlockEntry>* callerBlocks_;
    int port_;
    int* callerPort_;
    UserSettings users_;
    UserSettings* callerUsers_;
    const CameraMappingSettings* mappings_;
    JpegQualitySink jpegSink_;
    const timing::Clock* clock_;

    std::wstring portText_;
    std::wstring passwordText_;
    std::wstring addressText_;
    // The last password text that passed the filter, put back when a change fails it.
    std::string acceptedPassword_;
    // Index into users_.users of the user whose rights the panel shows, or -1 when none.
    int selected_ = -1;
    // Checkbox mirrors, refreshed by UpdateData(true) before use.
    int archive_ = 0;
    int tele_ = 0;
    int state_ = 0;
    int allCameras_ = 0;
    int checkPasswords_ = 0;

    // Bound to their controls through DoDataExchange.
    ui::ListView* blockList_ = nullptr;
    ui::ListBox* cameraList_ = nullptr;
    ui::ListView* userList_ = nullptr;
    ui::Slider* slider_ = nullptr;
};
