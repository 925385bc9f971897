#pragma once

// Locks (flock) on files of a user folder, shared by the processes that open it. A file system
// that has no locks at all (ENOLCK, EOPNOTSUPP, ENOSYS: a network home without its lock
// service, some FUSE mounts) holds nothing for anyone: there the holder goes on as the only
// process, and that is said once.

#include <string>

#include "platform/sys/file_lock.h"

namespace zavo::logic {

// The answer of a file system that cannot lock, as opposed to a lock another process holds.
using zavo::sys::lock_unsupported;

// Says once per process that the folder holding `path` cannot be locked.
void note_unlockable(const std::string& path, int err);

}  // namespace zavo::logic
