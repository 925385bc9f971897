#pragma once

// File helpers of the reranking logic: raw bytes, failures reported through results, never thrown.

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::logic {

// The file opens for reading (a directory the C library opens counts).
bool file_exists(const std::string& path);
// Size in bytes, -1 when it cannot be opened.
int64_t file_size(const std::string& path);
// Appends text, creating the file; offset receives the size before the append (-1 when the file
// cannot be opened). True only when every byte was written and the file closed cleanly; a failed
// append is cut back so the file never ends in half a line.
bool append_text(const std::string& path, const std::string& text, int64_t* offset = nullptr);
// Moves from over to. The target is never removed first: a failed move leaves it as it was.
bool replace_file(const std::string& from, const std::string& to);
// Writes text to a temporary file beside path, flushes it to disk and moves it over path; the file
// keeps the access rights of the one it replaces. A link at path is written through (its target
// replaced, the link kept); one whose target cannot be reached now fails and stays.
bool write_file_atomic(const std::string& path, const std::string& text);
enum class ReadStatus { ok, missing, not_regular, too_large, error };
// Replaces out by the file's bytes. Only a regular file is read (checked on the opened
// descriptor, so a FIFO or a device planted in its place neither blocks nor floods the reader),
// and never more than limit + 1 bytes: a longer file is too_large and out is left empty.
ReadStatus read_regular_file(const std::string& path, size_t limit, std::string& out);
// Files of the logic and the settings are small; nothing the core reads whole is larger.
constexpr size_t kMaxTextFileBytes = 64u << 20;
// Replaces out by the whole file (a regular file of at most limit bytes); false otherwise.
bool read_file_text(const std::string& path, std::string& out, size_t limit = kMaxTextFileBytes);
// Appends the lines (LF separated, one trailing CR dropped each) to out; false when unreadable.
bool read_lines(const std::string& path, std::vector<std::string>& out);
// Removes the newest copy of line among the last 64 lines of the file.
bool remove_recent_line(const std::string& path, const std::string& line);
// The part before the last slash or backslash; "." without one, "" for "/file".
std::string dir_of(const std::string& path);
// Local time of now_sec() as "%Y%m%d-%H%M%S".
std::string local_stamp();
// Keeps dropped table lines in <base>.archive.tsv while select_corpus.enabled exists beside the
// table; an archive past 512 KiB is moved to a stamped name and compressed.
bool archive_append(const std::string& path, const std::vector<std::string>& lines);
// Moves a grown log to <stem>.part-<stamp><ext> and compresses it; returns the moved name
// (without ".gz"), or "" when the move failed.
std::string archive_rotate(const std::string& path);
// Replaces path by path + ".gz" (gzip format, same access rights, on the disk before the original
// goes); on failure the file stays uncompressed.
bool gzip_file(const std::string& path);

}  // namespace zavo::logic
