// Finds model files and vocabularies by name, size and SHA-256, with a persistent digest cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo::input::assets {

struct Want {
  std::string name;
  std::string sha256;
  uint64_t size = 0;  // 0: unknown
  bool verify = false;
};

struct Stamp {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

bool stamp_of(const std::string& path, Stamp* out);
// The path of the file found, or empty.
std::string locate(const Want& want, const std::string& expected_folder,
                   const std::vector<std::string>& search_folders, const std::string& cache_file);
// Whether path lies strictly below root.
bool inside(const std::string& path, const std::string& root);

// Digests computed, for tests and benchmarks that check the cache spares work.
uint64_t digest_count();

}  // namespace zavo::input::assets
