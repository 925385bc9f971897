#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "frontend/core/core_api.h"

namespace zavo::frontend {

inline constexpr const char* kCoreLibraryName = "libzavo_input_core.so";

// One loaded core library file with its bound table. The image and the table are never
// released (a core may leave an engine thread running inside it), so a table pointer stays
// valid for the life of the process.
class CoreLibrary {
 public:
  struct LoadError : std::runtime_error {
    explicit LoadError(const std::string& detail) : std::runtime_error(detail) {}
    std::string detail() const { return what(); }
  };

  // Throws LoadError with the binder's message.
  static std::shared_ptr<CoreLibrary> load(const std::filesystem::path& path);
  // The library inside the running program's bundle.
  static std::filesystem::path bundled_path();
  // The bundle's library, loaded at most once per process; a failed load caches nothing.
  static std::shared_ptr<CoreLibrary> bundled();
  // Tests: points bundled() at another file and forgets the cached library.
  static void set_bundled_path_for_testing(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  const ZavoCoreApi* api() const { return api_; }

 private:
  CoreLibrary(std::filesystem::path path, const ZavoCoreApi* api)
      : path_(std::move(path)), api_(api) {}

  std::filesystem::path path_;
  const ZavoCoreApi* api_;
};

}  // namespace zavo::frontend
