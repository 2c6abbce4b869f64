#pragma once
// Where a process's program lives: the folder that holds settings.txt, Merovax.ini, the
// decoder library and the "ffmpeg" subfolder.
#include <cstdint>
#include <string>

namespace platform {

// Folder of the image file of process `pid` (from /proc/<pid>/exe), in the file system's
// own bytes, ending in '/'; empty when the process or its image cannot be read.
std::string ProcessImageFolder(std::uint32_t pid);

std::uint32_t CurrentProcessId();

}  // namespace platform
