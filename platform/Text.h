#pragma once
// Text encodings at the edges of the system: narrow texts are Windows-1251 as on the
// Windows program, file paths are the file system's own bytes (UTF-8).
#include <string>

namespace platform {

// Every byte maps to one character; 0x98, unassigned in CP1251, becomes U+0098 and back
// so that all 256 bytes round-trip.
std::wstring Cp1251ToWide(const std::string& text);

// A character that CP1251 lacks becomes `defaultChar`; the rest of the text is kept.
std::string WideToCp1251(const std::wstring& text, char defaultChar = '?');

// Narrow text is lower-cased in ASCII only: CP1251 letters stay as they are, as names
// compared without case on Windows are in the files and replies we read.
char AsciiLower(char c);
std::string AsciiLower(std::string text);

// Paths go between narrow and wide as UTF-8. Invalid UTF-8 bytes become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace platform
