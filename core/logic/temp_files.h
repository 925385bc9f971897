#pragma once

// Temporary files of replace-by-rename writes, and their clean-up after writers that died
// between creating and renaming them.
//
// Two kinds exist beside their targets: "<name>.tmp.<pid>.<n>", one per writer, and the
// fixed "<name>.tmp" of older single-writer files. A writer holds an exclusive advisory lock on
// its file from opening to renaming, so a lock that can be taken means nobody is writing it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::logic {

// Writes every byte to fd (again after an interrupted write) and flushes it to the disk; false
// when a write or the flush failed.
bool write_synced(int fd, std::string_view bytes);

// Flushes the folder holding path, so that a rename into it survives a power loss.
void sync_dir_of(const std::string& path);

// Removes path, a fixed temporary name that every writer of it holds locked from opening to
// renaming, when nobody holds it; true when removed.
bool remove_unheld_temp(const std::string& path);

// The fixed temporary names the sweep knows.
const std::vector<std::string>& fixed_temp_names();

// Removes, in dir (not below it), the temporary files whose writer is gone: a per-writer file
// of another process that no longer runs or one older than a minute (either when unheld), and
// a fixed-name one nobody holds that has not changed for a while. Returns how many were
// removed. The caller holds the folder's lock.
int remove_stale_temp_files(const std::string& dir);

// ---- room on the disk ----
// The bytes an unprivileged writer may still use on the file system holding path; false when
// nothing is known.
bool free_bytes(const std::string& path, uint64_t* out);
// The inodes an unprivileged writer may still make there; false when the file system counts
// none (it then makes files as long as it has bytes).
bool free_inodes(const std::string& path, uint64_t* out);
// The bytes of the regular files right in dir (not below it, links not followed) whose names
// end with suffix.
uint64_t folder_bytes(const std::string& dir, std::string_view suffix = {});

}  // namespace zavo::logic
