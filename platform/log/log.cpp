#include "platform/log/log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zavo::platform {
namespace {

std::mutex g_mutex;
LogSink g_sink;
bool g_opened = false;
std::string g_identity;  // syslog keeps the pointer, so it lives for the process
std::string g_socket = "/dev/log";
std::FILE* g_fallback = nullptr;  // null: stderr
bool g_fallback_noticed = false;

// syslog drops every line without a word when its socket is missing (containers, minimal
// systems); the lines then go to the fallback stream, after one notice saying so.
bool syslog_reachable() {
  struct stat st;
  return ::stat(g_socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void open_once(const std::string& subsystem) {
  if (g_opened) return;
  g_opened = true;
  g_identity = subsystem;
  int options = LOG_PID;
  // Lets a developer (or a test driving the program) see the lines on the terminal too.
  const char* mirror = std::getenv("ZAVO_LOG_STDERR");
  if (mirror && std::strcmp(mirror, "1") == 0) options |= LOG_PERROR;
  openlog(g_identity.c_str(), options, LOG_USER);
}

int priority(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug: return LOG_DEBUG;
    case LogLevel::kInfo: return LOG_INFO;
    case LogLevel::kError: return LOG_ERR;
  }
  return LOG_INFO;
}

}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(LogLevel level, const char* format, va_list args) const {
  char buffer[2048];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  LogSink sink;
  bool to_syslog = true;
  {
    std::lock_guard lock(g_mutex);
    open_once(subsystem_);
    sink = g_sink;
    to_syslog = syslog_reachable();
    if (!to_syslog) {
      std::FILE* out = g_fallback ? g_fallback : stderr;
      if (!g_fallback_noticed) {
        g_fallback_noticed = true;
        std::fprintf(out, "%s[%d]: [log] no system log at %s; lines go here\n", g_identity.c_str(),
                     static_cast<int>(::getpid()), g_socket.c_str());
      }
      std::fprintf(out, "%s[%d]: [%s] %s\n", g_identity.c_str(), static_cast<int>(::getpid()),
                   category_.c_str(), buffer);
      std::fflush(out);
    }
  }
  if (to_syslog) syslog(priority(level), "[%s] %s", category_.c_str(), buffer);
  if (sink) sink(level, subsystem_, category_, buffer);
}

void Logger::debug(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  write(LogLevel::kDebug, format, args);
  va_end(args);
}

void Logger::info(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  write(LogLevel::kInfo, format, args);
  va_end(args);
}

void Logger::error(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  write(LogLevel::kError, format, args);
  va_end(args);
}

void set_log_sink(LogSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void set_log_target_for_test(std::string syslog_socket, std::FILE* fallback) {
  std::lock_guard lock(g_mutex);
  g_socket = std::move(syslog_socket);
  g_fallback = fallback;
  g_fallback_noticed = false;
}

}  // namespace zavo::platform
