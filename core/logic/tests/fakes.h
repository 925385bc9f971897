#pragma once

// Small shared fakes for the reranking logic's tests (header only, so the sub-areas can use them).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/logic/text.h"

namespace zavo::logic::fakes {

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-logic-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Installs a settable clock behind now_sec() and removes it again.
class FixedClock {
 public:
  explicit FixedClock(int64_t t = 1700000000) { install(t); }
  ~FixedClock() { set_clock_source({}); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  void install(int64_t t) {
    now_ = t;
    set_clock_source([this] { return now_; });
  }
  void advance(int64_t s) { now_ += s; }
  int64_t now() const { return now_; }

 private:
  int64_t now_ = 0;
};

}  // namespace zavo::logic::fakes
