#pragma once
// Where the tests that need a trained model find it: $ZAVO_MODELS_DIR, else the shipped
// data/models; the first .gguf there with its vocab.txt.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavo::test {

inline std::optional<std::pair<std::string, std::string>> trained_model() {
  namespace fs = std::filesystem;
  std::vector<fs::path> dirs;
  if (const char* env = std::getenv("ZAVO_MODELS_DIR"); env && *env) dirs.emplace_back(env);
  dirs.emplace_back(fs::path(ZAVO_SOURCE_DIR) / "data" / "models");
  for (const auto& d : dirs) {
    std::error_code ec;
    if (!fs::exists(d / "vocab.txt", ec)) continue;
    std::vector<fs::path> models;
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().extension() == ".gguf") models.push_back(e.path());
    if (models.empty()) continue;
    std::sort(models.begin(), models.end());
    return std::make_pair(models.front().string(), (d / "vocab.txt").string());
  }
  return std::nullopt;
}

}  // namespace zavo::test
