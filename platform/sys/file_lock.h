#pragma once

// flock on files that several processes share, waited for within a bound: a holder that is
// stopped (a debugger, a frozen group) must not hold another process for good.

#include <chrono>
#include <string>

namespace zavo::sys {

// The answer of a file system that has no locks at all (ENOLCK, EOPNOTSUPP, ENOSYS: a network
// home without its lock service, some FUSE mounts), as opposed to a lock another process holds.
bool lock_unsupported(int err);

// Takes flock `op` (LOCK_SH or LOCK_EX) on fd, trying again until `wait` has passed. 0 once
// held; else the errno of the last try: EWOULDBLOCK when another holder kept it all that time,
// one that lock_unsupported names where nothing can be locked.
int lock_within(int fd, int op, std::chrono::milliseconds wait);

// ---- a claim by a file, where a folder cannot be locked ----
// A file made new (O_EXCL) by the one process that may go on, naming it: its pid, its start (a
// reused pid started later) and its pid namespace. A claim whose maker is gone is dropped; one
// made in another pid namespace, whose pid says nothing here, counts as live for `foreign_age`.

// Whether a process other than this one that may still run holds the claim at path.
bool claim_held(const std::string& path, std::chrono::seconds foreign_age);

// Makes the claim at path, dropping a gone maker's first and trying again until `wait` has passed
// while a live one holds it. 0 once made; EWOULDBLOCK when held all that time; else the errno of
// a folder that takes no file.
int claim_within(const std::string& path, std::chrono::milliseconds wait,
                 std::chrono::seconds foreign_age);

// Removes the claim this process made at path.
void drop_claim(const std::string& path);

}  // namespace zavo::sys
