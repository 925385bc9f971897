#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/logic/tests/fakes.h"

namespace zavo::logic::testing {

// A temporary user directory with the logic's clock fixed, and helpers to read
// and seed the table files in it.
class MemoryDir {
 public:
  explicit MemoryDir(int64_t start = 1'700'000'000) : clock_(start) {}
  const std::string& dir() const { return tmp_.path(); }
  std::string path(const std::string& name) const { return tmp_.file(name); }
  void at(int64_t t) { clock_.install(t); }
  int64_t now() const { return clock_.now(); }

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
  fakes::TempDir tmp_;
  fakes::FixedClock clock_;
};

}  // namespace zavo::logic::testing
