#pragma once

// Tests: makes writes fail, as a full disk would, without planting anything beside the target.

#include <sys/resource.h>

#include <csignal>

namespace zavo::sys::testing {

// While it lives, a write past `bytes` of any file fails with EFBIG instead of killing the
// process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes = 0) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

}  // namespace zavo::sys::testing
