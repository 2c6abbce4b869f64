/*
 * Converts CP1251 through a 256-entry table built once from iconv on first use, converts UTF-8 to
 * and from wchar_t by hand, and lowercases ASCII.
 */
#include "platform/Text.h"

#include <iconv.h>

#include <array>
#include <cerrno>

namespace platform {
namespace {

// iconv knows the table; we only ask it once per byte and keep the answer, which keeps
// every later conversion a table lookup and free of iconv's state.
struct Cp1251Tables {
    std::array<wchar_t, 256> toWide{};
    Cp1251Tables() {
        iconv_t cd = iconv_open("WCHAR_T", "CP1251");
        for (int b = 0; b < 256; ++b) {
            // The identity comes first, so a byte iconv cannot convert maps to the character of
            // the same value, and so does every byte when iconv_open fails.
            toWide[b] = static_cast<wchar_t>(b);
            if (cd == reinterpret_cast<iconv_t>(-1)) continue;
            char in = static_cast<char>(b);
            wchar_t out = 0;
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(&out);
            size_t inLeft = 1, outLeft = sizeof(out);
            // Resets the converter's shift state before each byte, so no byte's result depends on
            // the one before it.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // A result is accepted only when the conversion succeeded and filled exactly one
            // wchar_t.
            if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && outLeft == 0)
                toWide[b] = out;
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        toWide[0x98] = 0x98;
    }
    // Bytes below 0x80 pass through unchanged; other characters are found by a linear scan of the
    // upper 128 entries, and the lowest matching byte wins.
    char FromWide(wchar_t c, char defaultChar) const {
        if (c < 0x80) return static_cast<char>(c);
        for (int b = 0x80; b < 256; ++b)
            if (toWide[b] == c) return static_cast<char>(b);
        return defaultChar;
    }
};

const Cp1251Tables& Tables() {
    // A function-local static, so the table is built on the first call, and concurrent first calls
    // wait for that single initialization.
    static const Cp1251Tables tables;
    return tables;
}

}  // namespace

std::wstring Cp1251ToWide(const std::string& text) {
    const auto& t = Tables();
    std::wstring out;
    out.reserve(text.size());
    // Iterating as unsigned char keeps each index in 0..255.
    for (unsigned char c : text) out.push_back(t.toWide[c]);
    return out;
}

std::string WideToCp1251(const std::wstring& text, char defaultChar) {
    const auto& t = Tables();
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out.push_back(t.FromWide(c, defaultChar));
    return out;
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        // A lead byte 0xxxxxxx takes no continuation bytes, 110xxxxx one, 1110xxxx two and
        // 11110xxx three; anything else, such as a stray continuation byte or 0xF8 and up, is
        // invalid.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence that runs past the end of the text is invalid; an invalid lead or
        // continuation byte gives one U+FFFD and skips a single byte, so decoding resumes at the
        // next byte.
        if (extra < 0 || end - p <= extra) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        // Masks off the length bits; for example C3 A9 gives 0xC3 & 0x1F = 0x03, then (0x03 << 6)
        // | 0x29 = 0xE9.
        char32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        bool ok = true;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        p += extra + 1;
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto c = static_cast<char32_t>(wc);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

}  // namespace platform
