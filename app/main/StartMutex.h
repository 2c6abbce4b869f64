#pragma once
// The one-instance rule: one running Vantrel per program folder.
#include <string>

namespace app {

// The folder text with "\", ":" and "/" made "_", then "_QEL_StartMutex".
std::wstring StartMutexName(const std::wstring& programFolder);

// The lock file's name for a mutex name, in UTF-8. A name over 255 bytes (a file system's
// limit) is cut at a character boundary and ends in a hash of the whole name, so that each
// folder keeps a name of its own.
std::string StartMutexFileName(const std::wstring& mutexName);

// True when this process is the first of its program folder; the lock is then held until
// the process ends.
bool AcquireStartMutex();

}  // namespace app
