#pragma once
// A folder only this user may use, under a temporary folder that others can write to: a
// name planted there beforehand (a symlink, a file, someone else's folder) must never be
// written through or removed through.
#include <string>

namespace platform {

// True when `path` is, by lstat, a real folder owned by this user; its mode is then set
// to 0700. A missing folder is created with mode 0700 first (its parent must exist).
bool EnsurePrivateFolder(const std::string& path);

// True when `path` is, by lstat, a real folder owned by this user.
bool IsPrivateFolder(const std::string& path);

}  // namespace platform
