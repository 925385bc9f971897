#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace zavo::settings {
class ThemeLibraryStore;
}

namespace zavo::settings::selfcheck {

// Skin import on composed pictures: a two-frame pixel-art widget (leaves "skin-check.png" in
// the work directory), a pixel-art background, and the slice lines of a frame.
// The picture guard is installed and draws: without it no picture from outside is drawn.
void checkPictureGuardInstalled();
void checkSkinImport(const std::filesystem::path& work);
void checkSkinBackground();
void checkFrameSlices();

// The prepared archives of ZAVO_THEME_FIXTURES installed, exported and re-imported, and an
// export naming "../appearance.json" refused; skipped without them.
void checkThemeArchive(const std::filesystem::path& work);
// The export the check drives (appearance, its folder, destination, author); the archive
// writer's by default.
using ThemeExport = std::function<void(const nlohmann::json&, const std::filesystem::path&,
                                       const std::filesystem::path&, const std::string&)>;
void checkThemeArchive(const std::filesystem::path& work, const ThemeExport& exportArchive);
// The bundled default theme installs, signed and animated when its entry is signed (the
// tests' stand-in for the release's); the first-run rules. An unsigned one is skipped after.
void checkDefaultTheme(const std::filesystem::path& work);

// The gallery library after a sync: an official theme exports unchanged and is no longer
// official once one of its files changes; two themes applied in turn leave only the pictures
// the current and the previous appearance use. Each prints its lines and returns its failures.
int checkExportAndTamper(ThemeLibraryStore& library, std::ostream& out);
int checkSkinsPrune(ThemeLibraryStore& library, const std::filesystem::path& dir, std::ostream& out);

// `--gallery-sync CATALOG DIR`: 0 when every theme and both checks above passed, 1 otherwise,
// 2 for an address that is none (or DIR being the user data directory).
int runGallerySync(const std::string& catalog, const std::filesystem::path& userDataDir,
                   std::ostream& out, std::ostream& err);
// `--gallery-bench DIR`: the library's timings; always 0.
int runGalleryBench(const std::filesystem::path& userDataDir, std::ostream& out);

// The check's failure with its area's prefix.
[[noreturn]] void failWith(const std::string& prefix, const std::string& message);
// "(44.0, 34.0)": a size as the platform prints one.
std::string sizeText(double width, double height);

}  // namespace zavo::settings::selfcheck
