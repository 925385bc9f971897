#pragma once
// Where the tests that need a trained model find it: the shipped data/models first, then
// $ZAVO_MODELS_DIR (the development model's file names).
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zavo::test {

inline std::optional<std::pair<std::string, std::string>> trained_model() {
  namespace fs = std::filesystem;
  const fs::path shipped = fs::path(ZAVO_SOURCE_DIR) / "data" / "models";
  std::vector<std::pair<fs::path, fs::path>> pairs{
      {shipped / "vantor-14m.q8_0.gguf", shipped / "vantor-14m.vocab.txt"}};
  if (const char* env = std::getenv("ZAVO_MODELS_DIR"); env && *env)
    pairs.emplace_back(fs::path(env) / "zavo-zh-char-14m.q8_0.gguf", fs::path(env) / "vocab.txt");
  for (const auto& [m, v] : pairs) {
    std::error_code ec;
    if (fs::is_regular_file(m, ec) && fs::is_regular_file(v, ec))
      return std::make_pair(m.string(), v.string());
  }
  return std::nullopt;
}

}  // namespace zavo::test
