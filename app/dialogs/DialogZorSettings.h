/*
 * Declares the server-list dialog, the control ids that its template and handlers share, and the
 * state it keeps between the edit fields, the list and the working copy.
 */
#pragma once
// The list of video servers, edited on a working copy that "Сохранить" hands back.
#include <string>
#include <vector>

#include "ui/Dialog.h"
#include "ui/ListView.h"
#include "common/SettingsRecords.h"

class DialogZorSettings : public ui::Dialog {
public:
    static constexpr int kServerList = 1007;
    static constexpr int kDelete = 1008;
    static constexpr int kAddress = 1009;
    static constexpr int kPort = 1010;
    static constexpr int kPassword = 1011;
    static constexpr int kAdd = 1012;

    explicit DialogZorSettings(std::vector<ServerSettingsEntry>* servers, ui::Dialog* parent = nullptr);
    const char* ClassName() const override { return "DialogZorSettings"; }
    static const ui::DialogResource& Template();

    // The edited list as it stands now, whether or not the dialog was saved.
    const std::vector<ServerSettingsEntry>& Working() const { return working_; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& exchange) override;
    bool OnCommand(int id, int code) override;
    void OnOK() override;
    bool OnHelp() override { return false; }

private:
    void RefillServerList();
    void AddServer();
    void DeleteServers();

    std::wstring address_;
    // Starts at the same port that AddServer falls back to when the text reads as 0.
    std::wstring port_ = L"5001";
    std::wstring password_;
    ui::ListView* list_ = nullptr;
    // Not owned and may be null, in which case nothing is handed back.
    std::vector<ServerSettingsEntry>* servers_;
    std::vector<ServerSettingsEntry> working_;
};
