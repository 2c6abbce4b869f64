#pragma once
// Splitting a command line into the argument vector of a program, by the rules Windows
// programs use, so that the command lines built for the children keep their meaning.
#include <string>
#include <vector>

namespace platform {

// Blanks and tabs separate arguments; a double quote toggles quoting and is dropped;
// 2n backslashes before a double quote give n backslashes and toggle quoting, 2n+1 give
// n backslashes and a literal double quote; other backslashes are literal. Runs of blanks
// give no empty argument; "" gives one.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace platform
