#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "settings/store/folder_lock.h"

namespace zavo::settings {

// A fresh private folder under the temporary folder, removed with everything in it.
struct WorkFolder {
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  std::filesystem::path path;
};

// The bytes of a regular file, never through a link at its name; nullopt when it is no
// regular file or cannot be read, ThemeArchiveFormat::Failure(tooLarge) past `limit` bytes.
std::optional<std::string> readRegularFileCapped(const std::filesystem::path& path, int64_t limit);
// Creates the file (never replacing one); throws FileError.
void writeNewFile(const std::filesystem::path& path, const std::string& bytes);
// Copies a regular file (no links followed) to a new file; throws FileError.
void copyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to);
// The widget's vector companion: the name with its extension replaced by ".svg".
std::string svgCompanionName(const std::string& widgetName);
// Puts `replacement` in the place of `target` in one step and removes the old tree; moves it
// there when nothing is at `target`. Throws FileError; `target` is unchanged on failure.
void replaceItem(const std::filesystem::path& target, const std::filesystem::path& replacement);
// Held shared by every build of a folder in the gallery's `themes` folder, from the making of its
// scratch folder to its rename into place, and taken alone by the sweep of what killed builds
// left: a program sweeping never takes the folder of a build running in another. Creates
// `themes`; throws FileError.
FolderLock holdThemesForBuilding(const std::filesystem::path& themes);
// The sweep's hold; nullopt while any build holds it.
std::optional<FolderLock> holdThemesForSweeping(const std::filesystem::path& themes);
// "<size>-<seconds since 1970 with nanoseconds>" from lstat; "-1-0" when unreadable.
std::string fileStamp(const std::filesystem::path& path);

}  // namespace zavo::settings
