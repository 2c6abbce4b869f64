/*
 * Declares the renumbering dialog: control and menu ids that must match the template and menus
 * built in the .cpp, the limits its add paths enforce, and read access to the working first number
 * and camera list before OnOK copies them out.
 */
#pragma once
// The camera renumbering: server camera numbers shown to clients as one range of external
// numbers from a first number. Edited on a working copy that "Сохранить" hands back.
#include <vector>

#include "ui/Dialog.h"
#include "ui/ListView.h"
#include "ui/Resource.h"
#include "common/SettingsRecords.h"

class DialogCameraMappings : public ui::Dialog {
public:
    static constexpr int kMappedList = 1011;
    static constexpr int kAddOther = 1012;
    static constexpr int kAddSelected = 1013;
    static constexpr int kOtherCamera = 1014;
    static constexpr int kAvailableList = 1016;
    static constexpr int kFirstNumber = 1037;
    static constexpr int kMenuAdd = 32786;
    static constexpr int kMenuRemove = 32788;

    // At most this many mapped cameras; cameras added here never get an external number above
    // kMaxExternal.
    static constexpr int kMaxEntries = 128;
    static constexpr int kMaxExternal = 2048;

    DialogCameraMappings(ui::Dialog* parent, const std::vector<int>* available, CameraMappingSettings* mappings);
    const char* ClassName() const override { return "DialogCameraMappings"; }
    static const ui::DialogResource& Template();
    static const ui::MenuResource& AvailableMenu();
    static const ui::MenuResource& MappedMenu();

    int WorkingFirst() const { return first_; }
    const std::vector<int>& WorkingCameras() const { return cameras_; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(ui::DataExchange& exchange) override;
    bool OnCommand(int id, int code) override;
    std::intptr_t OnNotify(int id, int code) override;
    void OnContextMenu(ui::Control* control, ui::Point at) override;
    void OnOK() override;
    bool OnHelp() override { return false; }

private:
    void RefillMappedList();
    void ApplyFirstNumberRule();
    void AddSelectedCameras();
    void AddOtherCamera();
    void RemoveSelected();
    void PickAvailable();
    int ReadNumber(int editId) const;
    bool AvailableAt(std::uintptr_t index, int& camera) const;

    // Neither is owned: both must outlive the dialog. mappings_ is written only in OnOK.
    const std::vector<int>* available_;
    CameraMappingSettings* mappings_;
    int first_;
    std::vector<int> cameras_;
    // Bound to the list views through DoDataExchange; null until then.
    ui::ListView* availableList_ = nullptr;
    ui::ListView* mappedList_ = nullptr;
};
