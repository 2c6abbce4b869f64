#pragma once
// Folders and windows of a process.
#include <cstdint>
#include <string>
#include <vector>

// Folder of the process's image file, ending in '/'; empty on failure. The narrow form
// holds the file system's bytes, so both forms name the same folder.
std::wstring GetProcessDirectoryW(std::uint32_t pid);
std::string GetProcessDirectoryA(std::uint32_t pid);

using WindowHandle = std::uintptr_t;

// The top-level windows of a process. Our child processes are console programs without
// an X connection, so on Linux there is never a window to enumerate: the result is empty
// and stopping a child goes straight to its signals.
std::vector<WindowHandle> GetProcessWindows(std::uint32_t pid);

// Keeps the visible windows with a title. No handle here can be shown to be either, so
// none is kept.
void KeepVisibleTitledWindows(std::vector<WindowHandle>& windows);
