#pragma once

// flock on files that several processes share, waited for within a bound: a holder that is
// stopped (a debugger, a frozen group) must not hold another process for good.

#include <chrono>

namespace zavo::sys {

// The answer of a file system that has no locks at all (ENOLCK, EOPNOTSUPP, ENOSYS: a network
// home without its lock service, some FUSE mounts), as opposed to a lock another process holds.
bool lock_unsupported(int err);

// Takes flock `op` (LOCK_SH or LOCK_EX) on fd, trying again until `wait` has passed. 0 once
// held; else the errno of the last try: EWOULDBLOCK when another holder kept it all that time,
// one that lock_unsupported names where nothing can be locked.
int lock_within(int fd, int op, std::chrono::milliseconds wait);

}  // namespace zavo::sys
