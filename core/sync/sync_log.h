#pragma once

// Log lines of device sync: counts and outcomes only, never words, keys or peer texts.

#include <functional>
#include <string>

namespace zavo::input::sync {

void sync_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every line instead of stderr (tests; null restores stderr).
void set_sync_log_sink(std::function<void(const std::string&)> sink);

}  // namespace zavo::input::sync
