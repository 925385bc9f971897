// The online gallery's catalog, the first thing the gallery reads from a server: any bytes end
// in a catalog or the gallery's own error, never a crash; names and authors come out clean.
#include <cstdlib>

#include "frontend/appearance/appearance_settings.h"
#include "fuzz/common.h"
#include "fuzz/ui_stand_in.h"
#include "settings/appearance/panel_appearance.h"
#include "settings/gallery/gallery_catalog.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/appearance_draft.h"

namespace settings = zavo::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    settings::AppearanceRecord::setStandard(&settings::panelAppearanceRecord());
    return true;
  }();
  (void)installed;
  try {
    const auto catalog = settings::GalleryCatalog::decode(std::string(zavo::fuzz::text(data, size)));
    namespace tv = settings::ThemeVerification;
    for (const auto& theme : catalog.themes) {
      if (theme.author.size() > 40 * 64) std::abort();  // forty characters at most
      // The card cleans the author again: a cleaned author stays as it is.
      const std::string shown = tv::sanitizedAuthor(theme.author);
      if (tv::sanitizedAuthor(shown) != shown) std::abort();
      if (theme.name.find_first_of(std::string("\0\n\r", 3)) != std::string::npos) std::abort();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
