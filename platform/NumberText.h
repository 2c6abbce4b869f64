#pragma once
// Numbers read from settings texts with the results of the Windows C library, whose long
// is 32 bits: glibc's atoi wraps and its strtoul is 64-bit, so neither gives them here.
#include <cstdint>
#include <string>

// As atoi: leading white space, an optional sign, the digits up to the first other
// character; no digits read as 0; values beyond the int range give INT_MAX or INT_MIN.
std::int32_t ReadIntLikeAtoi(const char* text);
inline std::int32_t ReadIntLikeAtoi(const std::string& text) { return ReadIntLikeAtoi(text.c_str()); }

// As strtoul with base 10 and a 32-bit unsigned long: a "-" negates modulo 2^32, values
// beyond the range give 4294967295.
std::uint32_t ReadUnsignedLikeStrtoul(const std::string& text);
