#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavo::logic {

// Read access to a schema's configuration by path ("llm_rerank/max_candidates"). A value is absent
// when the path does not exist or holds another type; nothing here throws.
class ConfigReader {
 public:
  virtual ~ConfigReader() = default;
  virtual std::optional<bool> get_bool(const std::string& path) const = 0;
  virtual std::optional<int32_t> get_int(const std::string& path) const = 0;
  virtual std::optional<double> get_double(const std::string& path) const = 0;
  virtual std::optional<std::string> get_string(const std::string& path) const = 0;
  // Scalar items of a list; empty when the path is no list.
  virtual std::vector<std::string> get_list(const std::string& path) const = 0;
  // Keys of a map.
  virtual std::vector<std::string> get_keys(const std::string& path) const = 0;
};

}  // namespace zavo::logic
