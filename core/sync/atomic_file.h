#pragma once

// Whole-file reads and crash-safe replacement for the files device sync owns. Replacing writes a
// temporary file of its own beside the target (locked until renamed), flushes it to disk and
// renames it over the target, so a failure at any step leaves the old file in place, and a kill
// at most a temporary file that the next start of sync removes.

#include <cstdint>
#include <string>

#include "platform/sys/replace_file.h"

namespace zavo::input::sync {

enum class ReadResult { ok, missing, error, too_large };

// Sync's files are opened as regular files only (a FIFO, device or, unless followed, a link in
// their place is refused at once).
using zavo::sys::open_regular;

// Whatever but a regular file holds `path` (a folder, a FIFO, a link, a device) goes out of its
// way, so that the file can be made there: a folder is set aside under a name of its own beside
// it, anything else is removed. False when it is still there.
bool clear_for_file(const std::string& path);

// Reads at most `limit` bytes; a longer file gives too_large and leaves out untouched.
ReadResult read_whole_file(const std::string& path, std::string* out, std::int64_t limit);

// `owner_only` creates the temporary file with mode 0600 before any byte is written, so a
// secret is never readable by others, not even briefly.
// `suffix` names the temporary file beside the target.
bool write_file_atomic(const std::string& path, const std::string& content, bool owner_only,
                       const char* suffix = ".tmp");

// Removes, in dir and below it, the temporary files of these writes whose writer is gone (it
// held them locked until the rename); returns how many.
int remove_dead_temps(const std::string& dir);

}  // namespace zavo::input::sync
