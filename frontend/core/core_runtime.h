#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/bundle/bundle.h"

namespace zavo::frontend {

// A private copy of one core build under <user data>/runtime/<token>, so that replacing the
// bundle on disk never touches the mapped library.
struct CoreRuntime {
  std::string token;
  std::filesystem::path directory;  // root / token

  struct BundleInfo {
    std::string version;
    std::string token;
    int64_t frontend_abi = 0;
    std::optional<std::string> frontend_hash;
    bool operator==(const BundleInfo&) const = default;
  };

  // Thrown by prepare(); what() is the description callers log.
  struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  bool operator==(const CoreRuntime&) const = default;

  std::filesystem::path library() const;
  std::filesystem::path shared_support() const { return directory / "SharedSupport"; }

  static bool is_valid_token(const std::string& token);
  static std::optional<BundleInfo> bundle_info(const platform::InfoDictionary& info);
  // Reads <bundle>/Contents/Info.plist as it is on disk now.
  static std::optional<BundleInfo> bundle_info(const std::filesystem::path& bundle);

  // Returns the finished copy of the bundle's core for `token`. An existing copy is reused only
  // when it is complete and its library has the same SHA-256 as the bundle's; otherwise it is
  // rebuilt in ".<token>.<pid>.tmp" and moved into place. The root must be the user's own
  // folder and not a symbolic link; it is kept at mode 0700. Throws Error.
  static CoreRuntime prepare(const std::filesystem::path& bundle, const std::string& token,
                             const std::filesystem::path& root);
  // Copies a tree (data, permissions, symbolic links as links). Throws Error.
  static void clone(const std::filesystem::path& from, const std::filesystem::path& to);
  // Removes every entry of root whose name is not kept. Never fails.
  static void cleanup(const std::filesystem::path& root, const std::set<std::string>& keep);
};

// Hex SHA-256 of a file; empty when it cannot be read.
std::string sha256_file(const std::filesystem::path& path);
// Writes `text` to "<path>.tmp" (never through a link), flushes it and renames it over `path`.
bool write_file_atomic(const std::filesystem::path& path, const std::string& text);

}  // namespace zavo::frontend
