/*
 * Loads the core's shared library, binds its function table and keeps one process-wide instance
 * for the program's bundle. A lookup picks the file, from a test override, the bundle or a build
 * folder, and the loader turns a binding failure into an exception. The cached instance and the
 * override share one mutex.
 */
#include "frontend/core/core_library.h"

#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/bundle/bundle.h"

namespace zavo::frontend {
namespace fs = std::filesystem;
namespace {

// Each slot has the type of the entry point the core's header declares, so a change of a
// signature on either side fails the build instead of a call.
#define ZAVO_SLOT_MATCHES(name)                                                   \
  static_assert(std::is_same_v<decltype(ZavoCoreApi::name), decltype(&::name)>, \
                #name " differs from the core's declaration")
// These checks happen only at compile time, and decltype does not evaluate its operand, so they
// add no link dependency on the core. A slot added to the table needs its own line here to be
// covered.
ZAVO_SLOT_MATCHES(zavo_core_handshake);
ZAVO_SLOT_MATCHES(zavo_string_free);
ZAVO_SLOT_MATCHES(zavo_core_create);
ZAVO_SLOT_MATCHES(zavo_core_destroy);
ZAVO_SLOT_MATCHES(zavo_core_mark_planned_exit);
ZAVO_SLOT_MATCHES(zavo_core_deploy);
ZAVO_SLOT_MATCHES(zavo_core_deploy_state);
ZAVO_SLOT_MATCHES(zavo_core_sync_user_data);
ZAVO_SLOT_MATCHES(zavo_core_config_get_json);
ZAVO_SLOT_MATCHES(zavo_core_schema_list_json);
ZAVO_SLOT_MATCHES(zavo_core_ai_get_status);
ZAVO_SLOT_MATCHES(zavo_core_ai_set_enabled);
ZAVO_SLOT_MATCHES(zavo_core_ai_reset_breaker);
ZAVO_SLOT_MATCHES(zavo_core_diagnostics_json);
ZAVO_SLOT_MATCHES(zavo_core_cursor_swap);
ZAVO_SLOT_MATCHES(zavo_core_cursor_swap_cancel);
ZAVO_SLOT_MATCHES(zavo_core_reload_settings);
ZAVO_SLOT_MATCHES(zavo_snapshot_release);
ZAVO_SLOT_MATCHES(zavo_session_create);
ZAVO_SLOT_MATCHES(zavo_session_destroy);
ZAVO_SLOT_MATCHES(zavo_session_activate);
ZAVO_SLOT_MATCHES(zavo_session_deactivate);
ZAVO_SLOT_MATCHES(zavo_session_process_key);
ZAVO_SLOT_MATCHES(zavo_session_command);
ZAVO_SLOT_MATCHES(zavo_session_snapshot);
ZAVO_SLOT_MATCHES(zavo_session_set_option);
ZAVO_SLOT_MATCHES(zavo_session_get_option);
ZAVO_SLOT_MATCHES(zavo_session_select_schema);
ZAVO_SLOT_MATCHES(zavo_session_set_host_context);
// A matching type says nothing about presence at run time: CoreHandle tests this slot and the next
// for null before calling them.
ZAVO_SLOT_MATCHES(zavo_core_deleted_words_list_json);
ZAVO_SLOT_MATCHES(zavo_core_deleted_word_restore_json);
#undef ZAVO_SLOT_MATCHES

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
  // With an error code, exists() reports a path it cannot inspect as absent instead of throwing,
  // so the search moves on.
  std::error_code ec;
  if (fs::exists(inside, ec)) return inside;
  // A program started from a build folder that holds the bundle next to the executable.
  fs::path beside = platform::executable_path().parent_path() / "Zavo.app/Contents/Frameworks" /
                    kCoreLibraryName;
  if (fs::exists(beside, ec)) return beside;
  // Neither: the bundle's own place is the one a failure to load names.
  return inside;
}

std::shared_ptr<CoreLibrary> CoreLibrary::bundled() {
  // Resolved before locking, because bundled_path() takes the same non-recursive mutex and would
  // deadlock inside it.
  fs::path path = bundled_path();
  std::lock_guard lock(bundled_lock());
  if (g_bundled) return g_bundled;
  // Loading under the lock makes concurrent first callers wait and share one instance. If load()
  // throws, g_bundled stays empty and the next call tries again.
  g_bundled = load(path);
  return g_bundled;
}

void CoreLibrary::set_bundled_path_for_testing(const fs::path& path) {
  std::lock_guard lock(bundled_lock());
  g_bundled_override = path;
  // Drops only the cache's reference; handles that already hold the old library keep using it.
  g_bundled.reset();
}

}  // namespace zavo::frontend
