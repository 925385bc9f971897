#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

namespace zavo::platform {

enum class LogLevel { kDebug, kInfo, kError };

// One logger per (subsystem, category). Lines go to syslog, or to stderr where there is no system
// log; the process's identity is the subsystem of the first logger that writes. Never pass typed
// text, secrets or keys.
class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  void write(LogLevel level, const char* format, va_list args) const;

  std::string subsystem_;
  std::string category_;
};

// Receives every line besides syslog (tests; null to remove). Called on the writing thread.
using LogSink = std::function<void(LogLevel, const std::string& subsystem,
                                   const std::string& category, const std::string& message)>;
void set_log_sink(LogSink sink);

// Tests: the system log's socket (normally "/dev/log") and the stream that takes the lines when
// it is missing (null: stderr).
void set_log_target_for_test(std::string syslog_socket, std::FILE* fallback);

}  // namespace zavo::platform
