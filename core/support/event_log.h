#pragma once

#include <string>

namespace zavo {

// Plain-text event log of the engine and the in-process backend ("rime_llm_log.txt"), one line
// per call, never with typed text. Without a directory the file goes to a folder only this user
// can reach, "<TMPDIR or /tmp>/zavo-<uid>", created with mode 0700.
void log_set_dir(const std::string& dir);
std::string log_dir();

// printf-style; the message is cut to 511 bytes. Failures to open or write are silent.
void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The file the next log_event writes to, or empty when no safe folder is available.
std::string log_file_path();

}  // namespace zavo
