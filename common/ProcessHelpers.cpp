/*
 * Forwards folder lookups to the platform layer, converting from UTF-8 for the wide form; the
 * window functions always produce an empty list.
 */
#include "common/ProcessHelpers.h"

#include "platform/ProcessFolder.h"
#include "platform/Text.h"

std::string GetProcessDirectoryA(std::uint32_t pid) { return platform::ProcessImageFolder(pid); }

std::wstring GetProcessDirectoryW(std::uint32_t pid) {
    return platform::Utf8ToWide(platform::ProcessImageFolder(pid));
}

std::vector<WindowHandle> GetProcessWindows(std::uint32_t) { return {}; }

void KeepVisibleTitledWindows(std::vector<WindowHandle>& windows) { windows.clear(); }
