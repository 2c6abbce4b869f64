#pragma once
// Narrow (ANSI, CP1251) and wide text, and the access code made from a password.
#include <string>

std::wstring AnsiToWide(const std::string& text);

// A character that CP1251 lacks becomes '?', the code page's default character.
std::string WideToAnsi(const std::wstring& text);

// The 8-character access code of the packet protocol: the first 8 bytes, padded with
// blanks, Latin capitals lowered, each Cyrillic letter replaced by the character on the
// same key of a US keyboard.
std::string NormalizePassword(std::string password);
