/*
 * Formats printf-style lines into a fixed buffer and hands each one to a process-wide sink, or to
 * stderr while none is set.
 */
#include "core/sync/sync_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zavo::input::sync {
namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}

}  // namespace

void sync_log(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // Held while the sink runs and not recursive, so a sink must not log or replace the sink
    // itself.
    std::lock_guard lock(sink_mutex());
    if (sink()) sink()(buf);
    else std::fprintf(stderr, "zavo sync: %s\n", buf);
}

void set_sync_log_sink(std::function<void(const std::string&)> s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

}  // namespace zavo::input::sync
