// Linked into the tools and tests that run from the build tree: what ships finds its resources
// and its core only in its own bundle, so these name the build's. A copy staged into a bundle
// finds that bundle's, as the settings program does.
#include "platform/bundle/bundle.h"
#include "settings/core/settings_core.h"

namespace {

const bool kBuildTreeNamed = [] {
  if (zavo::platform::executable_path().parent_path().filename() == "MacOS") return false;
  zavo::platform::Bundle::useAsMain(ZAVO_BUILD_SETTINGS_BUNDLE);
  zavo::settings::SettingsCore::useLibrary(ZAVO_BUILD_CORE_LIBRARY);
  return true;
}();

}  // namespace
