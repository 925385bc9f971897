#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "frontend/core/core_api.h"
#include "settings/core/settings_core_api.h"

namespace zavo::settings {

// The core library as the settings program uses it: the bundle's
// Contents/Frameworks/libzavo_input_core.so, bound through the input method's loader, handshaken,
// then bound again for the settings entries. Loaded once per process on first use; a failure
// is kept and its message reported by every call.
class SettingsCore {
 public:
  // Null with `error` set when the core cannot be used.
  static const SettingsCore* get(std::string* error);
  // Where the settings program looks for the core: the enclosing Zavo.app's Frameworks when it
  // runs from Zavo.app/Contents/Helpers/ZavoSettings.app/Contents/MacOS, else the build's bundle.
  static std::filesystem::path libraryPath();
  // Tests and tools: use this file instead and forget an earlier load.
  static void useLibrary(const std::filesystem::path& path);

  const ZavoCoreApi& core() const { return *core_; }
  const ZavoSettingsApi& api() const { return *api_; }
  const std::string& version() const { return version_; }

  // Copies and frees a returned string (null stays empty).
  std::string take(char* s) const;

 private:
  static std::string load(const std::filesystem::path& path, std::unique_ptr<SettingsCore>* out);

  const ZavoCoreApi* core_ = nullptr;
  const ZavoSettingsApi* api_ = nullptr;
  std::string version_;
};

// A file may be loaded only when it is a regular file that neither its group nor others may
// write, owned by the user or by root, in a folder that others may not write either.
bool trustedLibraryFile(const std::filesystem::path& path, std::string* why);

}  // namespace zavo::settings
