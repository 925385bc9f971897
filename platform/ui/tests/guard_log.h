#pragma once
// The picture guard's lines of the log, gathered while one of these lives (tests).
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace zavo::ui::test {

class GuardLog {
 public:
  GuardLog() {
    platform::set_log_sink([this](platform::LogLevel, const std::string&, const std::string& category,
                                  const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (category == "picture-guard") lines_.push_back(message);
    });
  }
  ~GuardLog() { platform::set_log_sink(nullptr); }
  GuardLog(const GuardLog&) = delete;
  GuardLog& operator=(const GuardLog&) = delete;
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zavo::ui::test
