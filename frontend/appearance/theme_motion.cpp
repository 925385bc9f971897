#include "frontend/appearance/theme_motion.h"

#include <vector>

#include "platform/ui/image.h"

namespace zavo::frontend {

std::optional<std::filesystem::path> skinURL(const std::string& name, const std::filesystem::path& base) {
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      name.front() == '.')
    return std::nullopt;
  return base / "skins" / name;
}

bool ThemeMotion::isAnimated(const AppearanceSettings& s, const std::filesystem::path& dir) {
  if (!s.decorationsEnabled) return false;
  if (s.backgroundScroll && !s.backgroundImage.empty()) return true;
  std::vector<std::string> names{s.backgroundImage, s.widgetImage, s.frameImage};
  for (const auto& [piece, name] : s.framePieces) names.push_back(name);
  ui::PictureBatch batch;  // the skin's pictures share one guard
  for (const auto& name : names) {
    auto url = skinURL(name, dir);
    if (url && ui::imageFrameCount(*url) > 1) return true;
  }
  return false;
}

}  // namespace zavo::frontend
