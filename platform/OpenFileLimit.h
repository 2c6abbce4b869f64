#pragma once
// The process's limit of open descriptors.
#include <string>

namespace platform {

// Raises the soft limit of open descriptors to the hard limit: every client and every stream
// holds descriptors, and a login shell's soft limit is far below what a server is allowed.
// True when the soft limit is now the hard one; else false with `why` saying what failed.
bool RaiseOpenFileLimit(std::string* why);

// How many more descriptors the process may open under its soft limit (open ones counted in
// /proc/self/fd): 0 when none is left to look with, -1 when it cannot be told.
long FreeDescriptors();

}  // namespace platform
