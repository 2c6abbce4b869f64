/*
 * Derives a lock name from the program's folder and takes a lock file of that name in the instance
 * lock folder, so a second start from the same folder is refused.
 */
#include "app/main/StartMutex.h"

#include <cstdio>

#include "common/Fnv1a.h"
#include "common/ProcessHelpers.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessFolder.h"
#include "platform/Text.h"

namespace app {

namespace {
constexpr std::size_t kMaxFileName = 255;
}

std::wstring StartMutexName(const std::wstring& programFolder) {
    std::wstring name = programFolder;
    for (wchar_t& c : name)
        if (c == L'\\' || c == L':' || c == L'/') c = L'_';
    return name + L"_QEL_StartMutex";
}

std::string StartMutexFileName(const std::wstring& mutexName) {
    std::string name = platform::WideToUtf8(mutexName);
    if (name.size() <= kMaxFileName) return name;
    char hash[18];
    std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
    // The buffer holds "-", 16 hex digits and the terminator, so keep is 255 - 17 = 238 and the
    // result is at most 238 + 17 = 255 bytes.
    std::size_t keep = kMaxFileName - (sizeof hash - 1);
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
    return name + hash;
}

bool AcquireStartMutex() {
    const std::wstring folder = GetProcessDirectoryW(platform::CurrentProcessId());
    return platform::TakeInstanceLock(platform::InstanceLockFolder(), StartMutexFileName(StartMutexName(folder)));
}

}  // namespace app
