#pragma once

#include <memory>

#include "settings/skins/skin_import.h"
#include "settings/skins/theme_archive.h"

namespace zavo::settings {

// The skin store's picture processing through the core's zavo_skin_process.
std::shared_ptr<SkinImport> makeCoreSkinImport();
// The skin store's theme archives through the theme library's archive reader and writer.
std::shared_ptr<ThemeArchive> makeLibraryThemeArchive();

}  // namespace zavo::settings
