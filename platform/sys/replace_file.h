#pragma once

// Replacing a whole file so that a reader, a crash or a second writer never sees a part of it.
//
// Each write gets a temporary file of its own beside the target, "<target><tag>.<pid>.<n>",
// created new (never an old one reused), with its access rights set before the first byte,
// held under an exclusive advisory lock until it is renamed over the target, flushed to the disk
// before the rename and its folder after it. Two writers of one file, in one process or two, so
// leave one whole version, the last renamed; a failure at any step leaves the old file in place,
// and a writer killed midway at most its temporary file, which a sweep can tell from a live one
// by the lock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::sys {

struct ReplaceOptions {
  // The new file's access rights. As open(2) takes them, the umask applies; `exact_mode` sets
  // them as given whatever the umask (a copy that keeps another file's rights).
  unsigned mode = 0666;
  bool exact_mode = false;
  // A target that exists keeps its rights (exactly); a new one gets `mode`.
  bool keep_mode = false;
  // Creates the target's missing folders first.
  bool make_folders = false;
  // Names the temporary file: "<target><tag>.<pid>.<n>".
  const char* tag = ".tmp";
  // A target that is a symbolic link (a file the user keeps in a folder of their own) is written
  // through it: the link's final target is replaced whole and the link stays. One whose target's
  // folder is not there fails (ENOENT), the link kept.
  bool through_links = false;
};

// Writes bytes over path as above; false when any step failed (errno then tells which, and
// `error` receives it when given), the old file untouched.
bool replace_file(const std::string& path, std::string_view bytes, const ReplaceOptions& options = {},
                  int* error = nullptr);

// The same with the content written by fill into the temporary file's descriptor (false when
// it could not write it all).
bool replace_file_with(const std::string& path, const std::function<bool(int fd)>& fill,
                       const ReplaceOptions& options = {}, int* error = nullptr);

// Opens a file as a regular file only: a FIFO or a device in its place is refused at once (errno
// EINVAL), never waited on, and unless `follow`, so is a symbolic link (ELOOP). `flags` as
// open(2) takes them; the descriptor comes back blocking and closed on exec. -1 on failure.
int open_regular(const std::string& path, int flags, unsigned mode = 0600, bool follow = false);

// What stands at path when it is no regular file (a FIFO, a socket, a device; unless `follow`, a
// folder or a symbolic link; with it, a link to a FIFO, socket or device) is moved out of the way as
// "<path>.aside", replacing what an earlier call set there, and a line says so naming `shown`
// (path when empty). True when something was moved.
bool set_aside_if_odd(const std::string& path, const std::string& shown = {}, bool follow = false);

// open_regular for a file of the user folder: what else stands in its place is set aside as
// above and the open tried again, so that the caller goes on as if it were missing (ENOENT) or,
// with O_CREAT, with a new file. With `follow` (a file the user may keep as a link) links are
// followed to a regular file; without it (a lock or a marker of ours) a link or a folder there
// is set aside too.
int open_user_file(const std::string& path, int flags, unsigned mode = 0644, bool follow = true,
                   const std::string& shown = {});

// At most `limit` bytes read from fd (an open_regular or open_user_file descriptor), which is
// closed; nullopt when fd is negative or a read failed. Asked for limit + 1 bytes, a caller tells
// a file over its cap from one at it.
std::optional<std::string> read_at_most(int fd, size_t limit);

// Whether path is a symbolic link whose final target is a regular file: a file the user keeps
// elsewhere.
bool links_to_regular_file(const std::string& path);

// The final target of path when it is a symbolic link (a relative link read from its folder),
// else path itself.
std::string through_links(const std::string& path);

// Words for why a write failed, as a person reads them: no room, no room for another file,
// over the quota, a read-only disk, no right to write, or the system's own text for the rest.
// `path` tells no room for bytes from no room for files.
std::string write_failure_words(int err, const std::string& path = {});

// Writes every byte to fd, again after an interrupted or short write; false on failure.
bool write_all(int fd, std::string_view bytes);

// Flushes the folder holding path, so that a rename into it survives a power loss.
void sync_folder_of(const std::string& path);

// Whether name is a temporary file of these writes with the given tag.
bool is_replace_temp(std::string_view name, std::string_view tag = ".tmp");

// Removes path, a temporary file of these writes, when no writer holds it; true when removed.
bool remove_unheld_temp(const std::string& path);

// Removes the temporary files beside target that writers killed before their rename left
// (those nobody holds); returns how many.
int remove_dead_temps_of(const std::string& target, std::string_view tag = ".tmp");

// The same, and also the ".<name>.XXXXXX" temporary files that older versions' saves of target
// left: those held no lock, so they are told by age, removed once unchanged for longer than
// `old_names_after` (all of them when it is zero). Returns how many were removed.
int remove_leftover_temps_of(const std::string& target, std::chrono::seconds old_names_after);

}  // namespace zavo::sys
