#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zavo {

// On-disk cache of weights repacked for the CPU kernel, active on the loading thread for one load.
// Files are named after a digest of the source bytes and verified by a trailing tag on every map.
class R8Cache {
 public:
  using Mappings = std::vector<std::shared_ptr<void>>;
  static constexpr size_t kMaxTensorBytes = 64u << 20;
  static constexpr uint64_t kMaxDirBytes = 256ull << 20;

  R8Cache(bool enabled, bool release_sources);
  ~R8Cache();
  R8Cache(const R8Cache&) = delete;
  R8Cache& operator=(const R8Cache&) = delete;

  // Mapped repacked bytes for the source (from the cache, or packed and stored now), or null.
  std::shared_ptr<const void> get(const void* src, size_t n, int64_t row_len,
                                  const std::function<void(void* dst)>& pack);
  std::shared_ptr<const void> read_file(const std::string& name, size_t n) const;
  void trim() const;
  static std::array<uint8_t, 32> digest(const void* data, size_t n);
  static void release_source(const void* p, size_t n);

  static R8Cache* active();
  static std::string file_name(const void* src, size_t n, int64_t row_len);
  const std::string& dir() const { return dir_; }
  const std::shared_ptr<Mappings>& mappings() const { return mappings_; }

 private:
  std::shared_ptr<Mappings> mappings_;
  R8Cache* previous_ = nullptr;
  bool previous_release_ = false;
  std::string dir_;  // empty: cache off
};

}  // namespace zavo
