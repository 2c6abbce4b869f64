/*
 * The decoder settings dialog shows the values DecoderSettingsCache loads in its controls and
 * saves on request. current_ holds what the controls show, as of the last ShowSettings or
 * ReadControls; saved_ holds what was last loaded or saved, and leaving compares the two. Text
 * fields are parsed one by one with their own fallbacks. Defaults only fill the controls; nothing
 * reaches the store until Save.
 */
#include "decodersettings/dialog/CMerovaxSettingsDlg.h"

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>

#include "platform/Text.h"
#include "ui/ComboBox.h"
#include "ui/Edit.h"
#include "ui/Icons.h"
#include "ui/WindowCodes.h"

namespace {

// Member defaults: init_type 1, dec_threads 1, all others 0.
const DecoderSettings kStandardSettings{};

// Lists every field so Same compares them in one expression; a field missing here would never
// count as an unsaved change.
auto Fields(const DecoderSettings& s) {
    return std::tie(s.init_type, s.save_stream, s.save_nalu, s.dec_threads, s.force_decoder, s.auto_select,
                    s.rpc_process, s.max_decoders_nvidia, s.max_decoders_intel);
}

bool Same(const DecoderSettings& a, const DecoderSettings& b) { return Fields(a) == Fields(b); }

// Leading white space, a sign, then digits; what follows them is ignored. False when there
// are no digits or the number leaves the 32-bit range: the caller then falls back rather
// than saturating.
bool ReadNumber(const std::string& text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    // 2^31, so "-2147483648" passes the loop; "2147483648" passes it too and is rejected after the
    // sign.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Stops as soon as the limit is passed, so extra digits can never overflow the 64-bit sum.
        if (magnitude > kLimit) return false;
    }
    if (i == firstDigit) return false;
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    // Example: "2147483648" gives 2147483648, above the maximum: false.
    if (signedValue > std::numeric_limits<std::int32_t>::max()) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

}  // namespace

const ui::DialogResource& CMerovaxSettingsDlg::Template() {
    using ui::ControlKind;
    // Built once; the control IDs here are the ones Item<> looks up, and positions are in dialog
    // units.
    static const ui::DialogResource resource{102, L"Настройки декодера Merovax", 561, 254, 8, L"MS Shell Dlg",
                                             ui::kMinimizeBox, {
        {ui::kNoId, ControlKind::GroupBox, L"Общие настройки", 6, 0, 192, 60},
        {kAutoSelect, ControlKind::CheckBox, L"Автоматический выбор декодера h.264", 12, 12, 151, 10},
        {ui::kNoId, ControlKind::Label, L"Выбрать вручную:", 12, 28, 65, 8},
        {kForceDecoder, ControlKind::ComboBox, L"", 84, 26, 108, 30},
        {kRpcProcess, ControlKind::CheckBox, L"Запуск декодирования в отдельном процессе", 12, 44, 172, 10},
        {ui::kNoId, ControlKind::GroupBox, L"Подсказки", 204, 0, 354, 252},
        {kHelp, ControlKind::Edit, L"", 210, 12, 342, 234, ui::kMultiLine | ui::kReadOnly},
        {ui::kNoId, ControlKind::GroupBox, L"Стандартный декодер", 6, 66, 192, 54},
        {ui::kNoId, ControlKind::Label, L"Тип инициализации:", 12, 80, 69, 8},
        {kInitType, ControlKind::ComboBox, L"", 120, 78, 72, 30},
        {ui::kNoId, ControlKind::Label, L"Количество потоков декодирования", 12, 98, 126, 8},
        {kThreads, ControlKind::Edit, L"", 150, 96, 42, 14, ui::kDigitsOnly},
        {ui::kNoId, ControlKind::GroupBox, L"nVidia", 6, 120, 192, 36},
        {ui::kNoId, ControlKind::Label, L"Максимальное количество декодеров", 12, 134, 130, 8},
        {kMaxNvidia, ControlKind::Edit, L"", 150, 132, 40, 14, ui::kDigitsOnly},
        {ui::kNoId, ControlKind::GroupBox, L"Intel Media", 6, 162, 192, 36},
        {ui::kNoId, ControlKind::Label, L"Максимальное количество декодеров", 12, 176, 130, 8},
        {kMaxIntel, ControlKind::Edit, L"", 150, 174, 40, 14, ui::kDigitsOnly},
        {kSave, ControlKind::PushButton, L"Сохранить", 120, 204, 78, 18},
        {kExit, ControlKind::PushButton, L"Выход", 120, 228, 78, 18},
        {kDefaults, ControlKind::PushButton, L"Стандартные", 6, 228, 78, 18},
    }};
    return resource;
}

const wchar_t* CMerovaxSettingsDlg::HelpText() {
    // Shown in the read-only multi-line edit; lines are split by \r\n.
    return L"Автоматический выбор декодера: тип декодера выбирается во время работы по возможностям "
           L"системы и по числу уже созданных декодеров.\r\n"
           L"--\r\n"
           L"Выбор вручную:\r\n"
           L"Стандартный - основной, стабильный декодер.\r\n"
           L"FFmpeg - декодер на основе свободной библиотеки FFmpeg (лицензия LGPL), работает быстрее "
           L"стандартного.\r\n"
           L"nVidia - экспериментальный, с аппаратным ускорением на видеокартах nVidia; нужен драйвер "
           L"версии 390.77 или новее.\r\n"
           L"Intel Media - экспериментальный, с аппаратным ускорением на графическом ядре процессоров Intel "
           L"третьего поколения и новее; этот графический адаптер должен быть включён, драйвер - "
           L"современный.\r\n"
           L"--\r\n"
           L"Запуск декодирования в отдельном процессе экономит память основного процесса. Рекомендуется "
           L"для декодеров nVidia и Intel Media и при большом числе камер.\r\n"
           L"--\r\n"
           L"Тип инициализации стандартного декодера - набор инструкций процессора. По умолчанию SSE2 "
           L"ради совместимости; другие наборы могут дать небольшой выигрыш в скорости.\r\n"
           L"Количество потоков декодирования - число программных потоков на один видеопоток H.264, по "
           L"умолчанию 1. Значение 2 может помочь для видео HD и Full HD на процессорах с низкой "
           L"тактовой частотой.\r\n"
           L"--\r\n"
           L"Внимание: экспериментальные декодеры ещё в разработке. Если создать больше декодеров, чем "
           L"позволяет видеокарта, в работе Harbrook возможны сбои - от остановки видео до зависания "
           L"программы.\r\n"
           L"--\r\n"
           L"nVidia: максимальное количество декодеров - сколько декодеров может создать один процесс "
           L"для одновременных видеопотоков. В этой версии его подбирают опытным путём.\r\n"
           L"--\r\n"
           L"Intel Media: максимальное количество декодеров - сколько декодеров может создать один "
           L"процесс для одновременных видеопотоков. В этой версии его подбирают опытным путём.";
}

CMerovaxSettingsDlg::CMerovaxSettingsDlg(DecoderSettingsCache& settings, ui::Dialog* parent)
    : ui::Dialog(Template(), parent), settings_(settings) {}

bool CMerovaxSettingsDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetIcon(ui::kIconProgram);
    auto& forced = Item<ui::ComboBox>(kForceDecoder);
    // Item order matches the stored value: index 0..3 is force_decoder 0..3.
    for (const wchar_t* item : {L"Стандартный", L"FFmpeg", L"nVidia (экспериментальный)", L"Intel Media (экспериментальный)"}) {
        forced.AddString(item);
    }
    auto& initType = Item<ui::ComboBox>(kInitType);
    // Index is init_type minus one: index 0 is init_type 1.
    for (const wchar_t* item : {L"SSE2", L"SSE3", L"SSSE3", L"SSE4.1", L"SSE4.2"}) initType.AddString(item);
    Item<ui::Edit>(kHelp).SetWindowText(HelpText());
    // Both start equal, so leaving without edits asks nothing.
    current_ = saved_ = settings_.Load();
    ShowSettings(current_);
    return true;
}

void CMerovaxSettingsDlg::ShowSettings(const DecoderSettings& s) {
    Item<ui::CheckBox>(kAutoSelect).SetCheck(s.auto_select != 0);
    // Manual choice is enabled only while automatic selection is off; OnCommand keeps this in step
    // with the check box.
    Item<ui::ComboBox>(kForceDecoder).EnableWindow(s.auto_select == 0);
    Item<ui::ComboBox>(kForceDecoder).SetCurSel(s.force_decoder);
    Item<ui::CheckBox>(kRpcProcess).SetCheck(s.rpc_process != 0);
    Item<ui::ComboBox>(kInitType).SetCurSel(s.init_type - 1);
    Item<ui::Edit>(kThreads).SetWindowText(std::to_wstring(s.dec_threads));
    Item<ui::Edit>(kMaxNvidia).SetWindowText(std::to_wstring(s.max_decoders_nvidia));
    Item<ui::Edit>(kMaxIntel).SetWindowText(std::to_wstring(s.max_decoders_intel));
}

void CMerovaxSettingsDlg::ReadControls(DecoderSettings& s) const {
    s.auto_select = Item<ui::CheckBox>(kAutoSelect).GetCheck() ? 1 : 0;
    s.force_decoder = Item<ui::ComboBox>(kForceDecoder).GetCurSel();
    s.rpc_process = Item<ui::CheckBox>(kRpcProcess).GetCheck() ? 1 : 0;
    // Example: index 2 gives init_type 3.
    s.init_type = Item<ui::ComboBox>(kInitType).GetCurSel() + 1;
    // Each field falls back on its own: one bad field must not lose what was typed in the others.
    const auto read = [this](int id, std::int32_t fallback) {
        std::int32_t value = 0;
        // Example: an empty or unparsable threads field gives 1, while the other fields keep what
        // was typed.
        return ReadNumber(platform::WideToCp1251(Item<ui::Edit>(id).GetWindowText()), value) ? value : fallback;
    };
    s.dec_threads = read(kThreads, 1);
    s.max_decoders_nvidia = read(kMaxNvidia, 0);
    s.max_decoders_intel = read(kMaxIntel, 0);
}

void CMerovaxSettingsDlg::Save() {
    ReadControls(current_);
    // Retry writes the same values again: the operator may have freed the file meanwhile.
    while (!settings_.Save(current_)) {
        if (MessageBox(L"Ошибка сохранения параметров! Возможно, нет доступа к файлу Merovax.ini.", L"MerovaxSettings",
                       ui::MB_RETRYCANCEL | ui::MB_ICONWARNING) != ui::IDRETRY) {
            return;
        }
    }
    // Keeps the values as read from the controls, not the limited ones the store now holds.
    saved_ = current_;
}

void CMerovaxSettingsDlg::Leave(int result) {
    ReadControls(current_);
    // Asks only when the controls differ from the last load or save; Cancel keeps the dialog open.
    if (!Same(current_, saved_) &&
        MessageBox(L"Есть несохраненные изменения. Игнорировать изменения и выйти?", L"MerovaxSettings",
                   ui::MB_OKCANCEL | ui::MB_ICONWARNING) != ui::IDOK) {
        return;
    }
    EndDialog(result);
}

bool CMerovaxSettingsDlg::OnCommand(int id, int code) {
    if (code == ui::BN_CLICKED) {
        if (id == kAutoSelect) {
            Item<ui::ComboBox>(kForceDecoder).EnableWindow(!Item<ui::CheckBox>(kAutoSelect).GetCheck());
        } else if (id == kSave) {
            Save();
        } else if (id == kExit) {
            OnOK();
        } else if (id == kDefaults) {
            // Only fills the controls; until Save, leaving sees these as unsaved changes.
            current_ = kStandardSettings;
            ShowSettings(current_);
        }
    }
    // The base handler runs for every command, after the dialog's own handling.
    return ui::Dialog::OnCommand(id, code);
}
