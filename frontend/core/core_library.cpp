#include "frontend/core/core_library.h"

#include <mutex>
#include <optional>

#include "platform/bundle/bundle.h"

namespace zavo::frontend {
namespace fs = std::filesystem;
namespace {

std::mutex& bundled_lock() {
  static std::mutex lock;
  return lock;
}
std::shared_ptr<CoreLibrary> g_bundled;
std::optional<fs::path> g_bundled_override;

}  // namespace

std::shared_ptr<CoreLibrary> CoreLibrary::load(const fs::path& path) {
  char error[512] = {0};
  ZavoCoreApi* api = zavo_core_api_load(path.c_str(), error, sizeof error);
  if (!api) throw LoadError(error);
  return std::shared_ptr<CoreLibrary>(new CoreLibrary(path, api));
}

fs::path CoreLibrary::bundled_path() {
  {
    std::lock_guard lock(bundled_lock());
    if (g_bundled_override) return *g_bundled_override;
  }
  fs::path inside = platform::Bundle::main().frameworks() / kCoreLibraryName;
  std::error_code ec;
  if (fs::exists(inside, ec)) return inside;
  // A program started from a build folder that holds the bundle next to the executable.
  return platform::executable_path().parent_path() / "Zavo.app/Contents/Frameworks" /
         kCoreLibraryName;
}

std::shared_ptr<CoreLibrary> CoreLibrary::bundled() {
  fs::path path = bundled_path();
  std::lock_guard lock(bundled_lock());
  if (g_bundled) return g_bundled;
  g_bundled = load(path);
  return g_bundled;
}

void CoreLibrary::set_bundled_path_for_testing(const fs::path& path) {
  std::lock_guard lock(bundled_lock());
  g_bundled_override = path;
  g_bundled.reset();
}

}  // namespace zavo::frontend
