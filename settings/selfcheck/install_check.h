#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zavo::settings::selfcheck {

// What of the installed bundle `app` (a Zavo.app) is missing, each as "<part> <path>": the
// programs, the core, the schema, its dictionaries, the model, the IBus component, the
// installer, the launcher and the settings program's data files.
std::vector<std::string> missingInstalledParts(const std::filesystem::path& app);
// The same for the bundle this settings program is a helper of; skipped outside one.
void checkInstalledParts();

}  // namespace zavo::settings::selfcheck
