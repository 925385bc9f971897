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

// What stands at `path` moved beside it as "<name>.set-aside-<pid>-<n>". Only the newest
// kKeptAside of one name stay: the oldest goes to make room. True when nothing stands there now.
constexpr int kKeptAside = 3;
bool set_aside(const std::string& path);
// Whether `name` is one `set_aside` gave what was named `original`.
bool is_set_aside_of(const std::string& name, const std::string& original);

// `dir` made a real folder with its parents, never one through a link: whatever else stands there
// goes first (a file set aside, a FIFO, socket, device or link removed). False when it cannot be.
bool make_real_folder(const std::string& dir);

// Reads at most `limit` bytes; a longer file gives too_large and leaves out untouched.
ReadResult read_whole_file(const std::string& path, std::string* out, std::int64_t limit, bool follow = true);

// A file of sync's own, read never through a link: whatever but a regular file stands in its
// place goes out of the way (see clear_for_file) and the file counts as missing, so that syncing
// goes on; `cleared` tells when that happened. With `user_links`, a link to a regular file (a
// file the user keeps elsewhere) is read through; any other link still goes.
ReadResult read_own_file(const std::string& path, std::string* out, std::int64_t limit, bool* cleared = nullptr,
                         bool user_links = false);

// `owner_only` creates the temporary file with mode 0600 before any byte is written, so a
// secret is never readable by others, not even briefly.
// `suffix` names the temporary file beside the target. With `user_links`, a link to a regular
// file is written through (its target replaced whole, its rights kept, the link kept).
bool write_file_atomic(const std::string& path, const std::string& content, bool owner_only,
                       const char* suffix = ".tmp", bool user_links = false);

// Exactly n bytes of fd from offset `at`, again after an interrupted or short read; false at
// the file's end before them or on a failure.
bool read_at(int fd, char* out, std::size_t n, std::uint64_t at);

// A file without a name in `dir` (made with its parents), gone once closed; -1 when it cannot be.
int open_spool(const std::string& dir);

// Removes, in dir and below it, the temporary files of these writes whose writer is gone (it
// held them locked until the rename); returns how many.
int remove_dead_temps(const std::string& dir);

}  // namespace zavo::input::sync
