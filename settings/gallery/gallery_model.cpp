/*
 * Decides which themes the gallery grid shows and in what order. Installed themes and the catalog
 * themes picked by onlineOnly() are joined into one list by merge(), and visibleEntries() then
 * cuts that list to what may be drawn yet. onlineUpdate() stands apart and matches one installed
 * theme with a newer catalog version. The functions keep no state between calls.
 */
#include "settings/gallery/gallery_model.h"

#include <unordered_map>
#include <unordered_set>

#include "settings/gallery/online_gallery.h"
#include "settings/gallery/theme_verification.h"
#include "update/semantic_version.h"
#include "update/update_endpoints.h"

namespace zavo::settings {

// With remembered keys b, x, a, local keys a, b, c and catalog keys x, y, the result is c, b, x,
// a, y. A key found both locally and online gives only the local entry, and a remembered key found
// in neither list is dropped.
std::vector<GalleryEntry> GalleryOrdering::merge(const std::vector<std::string>& remembered,
                                                 const std::vector<GalleryThemeItem>& locals,
                                                 const std::vector<GalleryCatalog::Theme>& remote) {
  const std::vector<std::string> keys = GalleryOrdering::keys(locals);
  std::unordered_map<std::string, size_t> localByKey;
  for (size_t i = 0; i < locals.size(); ++i) localByKey[keys[i]] = i;  // the later one wins
  std::unordered_map<std::string, size_t> remoteByKey;
  // emplace keeps the first theme of a repeated key, unlike the assignment used for locals.
  for (size_t i = 0; i < remote.size(); ++i) remoteByKey.emplace(galleryKey(remote[i].id), i);
  const std::unordered_set<std::string> slotSet(remembered.begin(), remembered.end());

  std::vector<GalleryEntry> out;
  std::unordered_set<std::string> placed;
  for (size_t i = 0; i < locals.size(); ++i) {
    if (slotSet.count(keys[i])) continue;
    GalleryEntry e;
    e.item = locals[i];
    e.key = keys[i];
    out.push_back(std::move(e));
  }
  for (const auto& e : out) placed.insert(e.id());
  for (const auto& slot : remembered) {
    if (placed.count(slot)) continue;
    if (auto l = localByKey.find(slot); l != localByKey.end()) {
      GalleryEntry e;
      e.item = locals[l->second];
      e.key = slot;
      out.push_back(std::move(e));
      placed.insert(slot);
    } else if (auto r = remoteByKey.find(slot); r != remoteByKey.end()) {
      GalleryEntry e;
      e.online = true;
      e.theme = remote[r->second];
      out.push_back(std::move(e));
      placed.insert(slot);
    }
  }
  for (const auto& theme : remote) {
    if (placed.count(galleryKey(theme.id))) continue;
    GalleryEntry e;
    e.online = true;
    e.theme = theme;
    out.push_back(std::move(e));
  }
  return out;
}

// While more remain, the first unprepared local entry ends the list, so nothing behind it, online
// entries included, shows up early and shifts later.
std::vector<GalleryEntry> visibleEntries(const std::vector<GalleryEntry>& entries,
                                         const std::set<std::string>& shownIds, bool hasMore) {
  std::vector<GalleryEntry> out;
  for (const auto& e : entries) {
    if (e.online || shownIds.count(e.item.meta.id)) {
      out.push_back(e);
    } else if (hasMore) {
      break;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<GalleryCatalog::Theme> onlineOnly(GalleryFilter filter, bool onlineMode, const OnlineGallery& online,
                                              ThemeLibraryStore& library) {
  if (!onlineMode || online.phase() != OnlineGallery::Phase::loaded) return {};
  if (filter != GalleryFilter::all && filter != GalleryFilter::official) return {};
  std::vector<GalleryCatalog::Theme> out;
  for (const auto& t : online.themes()) {
    // A theme with a local copy is already listed as an installed entry.
    if (library.localItem(t, false)) continue;
    if (filter == GalleryFilter::official &&
        !(t.signature && t.packageDigest && ThemeVerification::verifySignature(*t.signature, *t.packageDigest))) {
      continue;
    }
    out.push_back(t);
  }
  return out;
}

std::optional<GalleryCatalog::Theme> onlineUpdate(const GalleryThemeItem& item, bool onlineMode,
                                                  const OnlineGallery& online, ThemeLibraryStore& library) {
  if (!onlineMode || online.phase() != OnlineGallery::Phase::loaded) return std::nullopt;
  for (const auto& t : online.themes()) {
    // A minimum version that does not parse sets no limit, so the theme stays eligible.
    if (auto minimum = update::SemanticVersion::parse(t.minAppVersion)) {
      if (update::AppUpdater::currentVersion() < *minimum) continue;
    }
    auto local = library.localItem(t, false);
    if (!local) continue;
    auto mine = update::SemanticVersion::parse(local->meta.version);
    auto theirs = update::SemanticVersion::parse(t.version);
    // Both versions must parse and the catalog's must be strictly higher: 1.2.0 against 1.3.0 is
    // an update, equal versions are not.
    if (mine && theirs && *mine < *theirs && local->meta.id == item.meta.id) return t;
  }
  return std::nullopt;
}

}  // namespace zavo::settings
