// A settings backup import (run by the settings program) replaces the settings, the candidate
// mapping and the appearance. Until all three are written, the files it replaces wait in
// ".zavo_backup_import" as they were; an import cut short is undone by whichever starts first,
// the settings program or the core, so that every reader has all three from one backup.
#pragma once

#include <string>

namespace zavo::input::settings {

inline constexpr const char kImportUndoDir[] = ".zavo_backup_import";
// Held by an import from its first file to its last.
inline constexpr const char kImportLock[] = ".zavo_settings_import.lock";

// Puts back the files of an import cut short; an import still running is left alone. True when
// one was undone.
bool recover_import(const std::string& user_dir);

}  // namespace zavo::input::settings
