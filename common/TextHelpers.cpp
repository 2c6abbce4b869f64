/*
 * Converts between CP1251 and wide text through the platform layer, and builds the protocol access
 * code by padding, lowering and remapping the password's bytes in a fixed 8-character buffer.
 */
#include "common/TextHelpers.h"

#include "platform/Text.h"

std::wstring AnsiToWide(const std::string& text) { return platform::Cp1251ToWide(text); }

std::string WideToAnsi(const std::wstring& text) { return platform::WideToCp1251(text, '?'); }

std::string NormalizePassword(std::string password) {
    // Keys of a US keyboard for А..Я (0xC0..0xDF); the small letters 0xE0..0xFF share them.
    static const char kKeys[33] = "f,dult;pbqrkvyjghcnea[wxio]sm'.z";
    char code[9] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0};
    const std::size_t n = password.size() < 8 ? password.size() : 8;
    for (std::size_t i = 0; i < n; ++i) code[i] = password[i];
    for (char& c : code) c = platform::AsciiLower(c);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(code[i]);
        // Masking folds capitals and small letters onto one index: 0xC1 and 0xE1 both give 1.
        if (b >= 0xC0) code[i] = kKeys[(b - 0xC0) & 0x1F];
    }
    return std::string(code);
}
