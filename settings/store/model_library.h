#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zavo::settings {

// What the settings shell needs of the model library so far: the current selection and its
// files. The full library (install, remove, identify) comes with the model pages.
struct ModelLibrary {
  struct Files {
    std::filesystem::path weights, vocab;
    // Size of a regular file (links resolved); nullopt for anything else.
    static std::optional<int64_t> fileSize(const std::filesystem::path& path);
  };
  enum class Kind { managed, legacy, disabled };
  // The one line of "selection" is far shorter; more is no selection of ours.
  static constexpr size_t kMaxSelectionBytes = 4096;
  struct Selection {
    Kind kind = Kind::legacy;
    std::string name;
  };

  std::filesystem::path userDataDir;
  std::optional<std::filesystem::path> rimeDir;

  std::filesystem::path libraryDir() const { return userDataDir / ".zavo-models"; }
  Selection selection() const;
  std::optional<Files> selectedFiles() const;
};

}  // namespace zavo::settings
