// Helpers shared by the fuzz targets: a scratch folder of the process and a byte stream.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/sync/stream.h"

namespace zavo::fuzz {

// A folder of this process, emptied by `reset` and removed when the process exits (kept on the
// heap so that it outlives the other statics).
inline const std::string& scratch() {
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavo-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return made;
  }();
  return *dir;
}

inline void reset() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(scratch(), ec))
    std::filesystem::remove_all(e.path(), ec);
}

inline std::string put(const std::string& relative, std::string_view bytes) {
  const std::filesystem::path p = std::filesystem::path(scratch()) / relative;
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

// Reads come from the input; writes are dropped.
class BytesStream : public input::sync::Stream {
 public:
  BytesStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read_exact(void* buf, size_t n) override {
    if (n > size_ - pos_) return false;
    if (n) std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool write_all(const void*, size_t) override { return true; }
  int close() override { return 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

inline std::string_view text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zavo::fuzz
