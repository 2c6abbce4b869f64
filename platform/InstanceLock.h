#pragma once
// The one-instance rule's lock: an exclusive flock on a file, held by an open descriptor
// until the process ends, so the system lets go of it after a crash or a kill too.
#include <string>

namespace platform {

// The folder that holds the lock files: $XDG_RUNTIME_DIR, or else a per-user folder under
// the temporary folder that must be, by lstat, this user's own real folder. Empty when
// neither can be used.
std::string InstanceLockFolder();

// Takes the lock on `folder`/`fileName`, creating the file; the descriptor is opened with
// O_CLOEXEC (no child inherits the lock) and deliberately never closed. False when the
// file cannot be opened or another process holds the lock.
bool TakeInstanceLock(const std::string& folder, const std::string& fileName);

}  // namespace platform
