#pragma once
// Small configuration files read whole and replaced whole, so that a crash or a full
// disk never leaves a half-written file behind.
#include <string>

namespace platform {

enum class FileReadStatus { Read, Missing, Failed };

// Configuration files are small; anything larger is refused rather than read into memory.
constexpr std::size_t kMaxConfigFileBytes = 16u << 20;

// Reads the whole file at `path` (file system bytes). Missing: no file (or no folder);
// Failed: it exists but cannot be read, is not a regular file or is too large, and `why`
// (when given) says which.
FileReadStatus ReadWholeFile(const std::string& path, std::string* contents, std::string* why = nullptr);

// Writes `contents` to a temporary file in the same folder and renames it over `path`.
// An existing file keeps its mode (and owner where we may set it); a new one gets
// `newFileMode`. A file without any write permission bit counts as read-only, also for
// root, as the Windows read-only attribute does: the write fails and leaves it untouched.
// An existing writable file in a folder where no temporary file can be made is written in
// place instead.
bool ReplaceWholeFile(const std::string& path, const std::string& contents, unsigned newFileMode);

// Tests only: called after the temporary file is complete and before the rename, so a test
// can end the writer exactly there. Null removes the hook.
void SetReplaceCrashPointForTests(void (*hook)());

}  // namespace platform
