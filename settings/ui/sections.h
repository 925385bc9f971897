#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zavo::settings {

// The twelve sections of the settings window, in sidebar order.
enum class Section {
  appearance,
  gallery,
  inputFeatures,
  shortcuts,
  aiAndRanking,
  models,
  emojiMapping,
  formulaWorkshop,
  dicts,
  sync,
  status,
  about,
};

struct SectionInfo {
  const char* id;        // identifier text, e.g. "外观"
  const char* title;     // sidebar and header title
  const char* symbol;    // symbol name, see SettingsSymbol
  const char* subtitle;
  const char* key;       // ASCII name for command lines and object names, e.g. "appearance"
};

const std::array<Section, 12>& allSections();
const SectionInfo& sectionInfo(Section section);
// The exact identifier ("外观"); nullopt for any other text.
std::optional<Section> sectionFromId(const std::string& id);
// The ASCII name ("appearance") or the identifier, for command lines.
std::optional<Section> sectionFromKey(const std::string& key);

struct SidebarGroup {
  const char* heading;
  std::vector<Section> sections;
};
const std::vector<SidebarGroup>& sidebarGroups();

inline constexpr const char* kGalleryName = "Ondrel画廊";
inline constexpr const char* kStudioName = "Ondrel绘境";

}  // namespace zavo::settings
