#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/gallery/gallery_catalog.h"
#include "settings/gallery/gallery_meta.h"

namespace zavo::settings {

class OnlineGallery;
class ThemeLibraryStore;

// One cell of the gallery grid: an installed theme with its display key, or an online theme.
struct GalleryEntry {
  bool online = false;
  GalleryThemeItem item;  // local
  std::string key;        // local
  GalleryCatalog::Theme theme;  // online
  std::string id() const { return online ? galleryKey(theme.id) : key; }
};

namespace GalleryOrdering {
// New installed themes, then the remembered order, then new online themes.
std::vector<GalleryEntry> merge(const std::vector<std::string>& remembered,
                                const std::vector<GalleryThemeItem>& locals,
                                const std::vector<GalleryCatalog::Theme>& remote);
}  // namespace GalleryOrdering

// The entries the grid shows: local ones only once prepared while more remain.
std::vector<GalleryEntry> visibleEntries(const std::vector<GalleryEntry>& entries,
                                         const std::set<std::string>& shownIds, bool hasMore);
// The catalog themes shown as online entries under a filter.
std::vector<GalleryCatalog::Theme> onlineOnly(GalleryFilter filter, bool onlineMode,
                                              const OnlineGallery& online, ThemeLibraryStore& library);
// The catalog theme that updates a local theme, if any.
std::optional<GalleryCatalog::Theme> onlineUpdate(const GalleryThemeItem& item, bool onlineMode,
                                                  const OnlineGallery& online, ThemeLibraryStore& library);

// Paging of the cards: `want` leading themes asked for, `shown` prepared.
struct GalleryPager {
  int shown = 0;
  int want = 16;
  void reset() {
    shown = 0;
    want = 16;
  }
  // A card at `position` came on screen while `shownCount` were shown.
  bool cameOnScreen(int position, int shownCount, int itemCount) {
    if (position < shownCount - 16) return false;
    int next = std::max(want, std::min(shownCount + 16, itemCount));
    if (next == want) return false;
    want = next;
    return true;
  }
};

}  // namespace zavo::settings
