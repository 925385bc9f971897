// File writers of the settings program, which the readers under test name but never call: a
// fuzz run writes nothing.
#include "settings/store/settings_bridge.h"

namespace zavo::settings {

void ensureDirectory(const std::filesystem::path& dir) { throw FileError("no files in a fuzz run: " + dir.string()); }

void writeFileAtomically(const std::filesystem::path& path, const std::string&) {
  throw FileError("no files in a fuzz run: " + path.string());
}

}  // namespace zavo::settings
