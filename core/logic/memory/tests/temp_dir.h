#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/logic/text.h"

namespace zavo::logic::testing {

// A fresh directory per test, removed afterwards; the logic's clock fixed at
// `start` and movable with `at`.
class MemoryDir {
 public:
  explicit MemoryDir(int64_t start = 1'700'000'000) : now_(start) {
    char tmpl[] = "/tmp/zavo-memory-XXXXXX";
    dir_ = mkdtemp(tmpl);
    set_clock_source([this] { return now_; });
  }
  ~MemoryDir() {
    set_clock_source(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void at(int64_t t) { now_ = t; }
  int64_t now() const { return now_; }

  std::vector<std::string> lines(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(path(name));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

 private:
  std::string dir_;
  int64_t now_;
};

}  // namespace zavo::logic::testing
