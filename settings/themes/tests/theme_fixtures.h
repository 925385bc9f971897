#pragma once

#include <QColor>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavo::settings::test {

// The program's pieces the theme tests need: an offscreen application with the panel's
// appearance record, the Qt main loop, and settings under a private folder.
void setUpThemeEnvironment();
// Spins the main loop until `done` holds (or 30 s pass); false on time-out.
bool waitUntil(const std::function<bool()>& done);

std::string pngBytes(int width, int height, QColor color = QColor(200, 80, 40));
std::string jpegBytes(int width, int height);
// A 16-bit colour PNG of one colour (8 bytes a pixel decoded).
std::string deepPngBytes(int side);
// A PNG whose headers are intact and whose image data is not.
std::string brokenPngBytes(int width, int height);
// An APNG's headers only: `frames` frames of width x height, no decodable data.
std::string animatedPngHeader(int width, int height, int frames);

// An 8-bit BMP with a colour table of `colours` entries whose pixels name every index 0..255.
std::string paletteBmpBytes(int width, int height, int colours);

// Small pictures that cost much to decode: a TIFF (Qt's reader hands out its one page again
// and again), a 1-bit PNG and a GIF of one pixel on a large screen, each `side` square.
std::string tiffBytes(int side);
std::string monoPngBytes(int side);
std::string bigScreenGifBytes(int side);

// The members every archive's "appearance.json" must have.
nlohmann::json archiveAppearance();

// Writes "appearance.json" (and any extra entries) into a fresh folder and zips it with
// /usr/bin/zip; `skins` maps names below "skins/" to bytes.
std::filesystem::path makeArchive(const std::filesystem::path& dir, const std::string& fileName,
                                  const nlohmann::json& appearance,
                                  const std::map<std::string, std::string>& skins = {},
                                  const std::map<std::string, std::string>& extra = {});
// The same from raw "appearance.json" text.
std::filesystem::path makeArchiveText(const std::filesystem::path& dir, const std::string& fileName,
                                      const std::string& appearanceText,
                                      const std::map<std::string, std::string>& skins = {},
                                      const std::map<std::string, std::string>& extra = {});

void writeBytes(const std::filesystem::path& path, const std::string& bytes);
std::string readBytes(const std::filesystem::path& path);
// Names of the entries of a folder (hidden ones included).
std::vector<std::string> entryNames(const std::filesystem::path& dir);

}  // namespace zavo::settings::test
