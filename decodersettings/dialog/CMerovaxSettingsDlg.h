/*
 * A modal dialog that keeps two copies of the decoder settings, the last saved one and the one
 * being edited, next to a reference to a settings cache. Both OK and Cancel end in Leave, which
 * gets the result code to close with.
 */
#pragma once
// The decoder settings editor: the nine settings of Merovax.ini beside a fixed help text,
// saved on request; leaving with unsaved changes asks first.
#include "ui/Dialog.h"
#include "ui/Resource.h"
#include "decodersettings/DecoderSettings.h"

class CMerovaxSettingsDlg : public ui::Dialog {
public:
    static constexpr int kAutoSelect = 1001;
    static constexpr int kForceDecoder = 1002;
    static constexpr int kRpcProcess = 1003;
    static constexpr int kHelp = 1004;
    static constexpr int kInitType = 1005;
    static constexpr int kThreads = 1006;
    static constexpr int kMaxNvidia = 1007;
    static constexpr int kMaxIntel = 1008;
    static constexpr int kSave = 1009;
    static constexpr int kExit = 1010;
    static constexpr int kDefaults = 1011;

    explicit CMerovaxSettingsDlg(DecoderSettingsCache& settings, ui::Dialog* parent = nullptr);
    const char* ClassName() const override { return "CMerovaxSettingsDlg"; }
    static const ui::DialogResource& Template();
    static const wchar_t* HelpText();

    // Saved() and Current() can differ after the dialog closes. The caller can compare them to
    // learn whether edits were left unsaved.
    const DecoderSettings& Saved() const { return saved_; }
    const DecoderSettings& Current() const { return current_; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    // OK and Cancel both go through Leave, so both exits pass through the same check for unsaved
    // changes.
    void OnOK() override { Leave(ui::IDOK); }
    void OnCancel() override { Leave(ui::IDCANCEL); }

private:
    void ShowSettings(const DecoderSettings& settings);
    void ReadControls(DecoderSettings& settings) const;
    void Save();
    void Leave(int result);

    // This is a reference, not a copy. The cache passed to the constructor must outlive the
    // dialog.
    DecoderSettingsCache& settings_;
    DecoderSettings saved_;
    DecoderSettings current_;
};
