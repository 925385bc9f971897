#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "settings/gallery/gallery_catalog.h"
#include "settings/themes/job_tracker.h"
#include "settings/themes/theme_library_store.h"
#include "update/update_clock.h"

namespace zavo::settings {

// What a catalog theme means for the user.
struct OnlineThemeStatus {
  enum class Kind { installed, updateAvailable, needsAppUpdate, notInstalled };
  Kind kind = Kind::notInstalled;
  std::string localId;      // installed, updateAvailable
  std::string fromVersion;  // updateAvailable: the local version; needsAppUpdate: the minimum
  bool operator==(const OnlineThemeStatus&) const = default;
};

// The online gallery: which catalog to read, its themes, their previews and package downloads.
// Main thread only; transfers run on their own threads and report back through the main loop.
class OnlineGallery : public QObject {
  Q_OBJECT
 public:
  enum class Phase { idle, loading, loaded, failed };
  static constexpr int64_t kCatalogLimit = 67108864;
  static constexpr int64_t kPreviewLimit = 8388608;
  static constexpr const char* kCatalogKey = "galleryCatalogURL";

  explicit OnlineGallery(std::optional<std::string> catalogURL = std::nullopt,
                         update::UpdateClock& clock = update::system_update_clock());
  ~OnlineGallery() override;

  Phase phase() const { return phase_; }
  const std::string& failure() const { return failure_; }
  const std::vector<GalleryCatalog::Theme>& themes() const { return themes_; }
  const std::set<std::string>& downloading() const { return downloading_; }
  const std::string& catalogURL() const { return catalogURL_; }
  const std::string& contentBase() const { return contentBase_; }

  // Reads the catalog; `done` runs on the main thread when this load has ended.
  void load(std::function<void()> done = {});
  void setSource(std::optional<std::string> url);
  OnlineThemeStatus status(const GalleryCatalog::Theme& theme, ThemeLibraryStore& library) const;

  // The page header's switch changed the online mode setting.
  void onlineModeChanged() { publish("onlineMode"); }
  GalleryPreviewMedia media(const GalleryCatalog::Theme& theme);
  bool hasMedia(const GalleryCatalog::Theme& theme) const { return media_.count(theme.id) > 0; }
  // A downloader for ThemeLibraryStore::installOnline over the current source; the theme's id
  // is in downloading() while it runs.
  GalleryDownloader downloader();

  static std::string defaultCatalogURL();
  static std::string mirrorCatalogURL();
  static std::string shareURL();
  static void setDefaultCatalogURLForTesting(std::optional<std::string> url);
  static GalleryCatalog decodeCatalog(const std::string& bytes) { return GalleryCatalog::decode(bytes); }
  // One GET (or a file read when the base is a file URL), at most `limit` bytes of body.
  static std::string fetch(const std::string& url, int64_t limit, const update::CancelPtr& cancel,
                           bool allowFile);
  // The reference resolved against the base; empty when it gives no http(s) URL (or file URL
  // under a file base).
  static std::string resolve(const std::string& base, const std::string& reference);
  // The package's bytes from the first base that serves them, checked by size and SHA-256.
  static std::filesystem::path downloadPackage(const GalleryCatalog::Theme& theme,
                                               const std::vector<std::string>& bases,
                                               const std::filesystem::path& folder,
                                               const update::CancelPtr& cancel);

 signals:
  void changed(const QString& property);

 private:
  std::vector<std::string> candidates() const;
  void loadMedia(const GalleryCatalog::Theme& theme);
  void publish(const char* name) { emit changed(QString::fromLatin1(name)); }

  update::UpdateClock& clock_;
  Phase phase_ = Phase::idle;
  std::string failure_;
  std::vector<GalleryCatalog::Theme> themes_;
  std::set<std::string> downloading_;
  std::map<std::string, GalleryPreviewMedia> media_;
  std::set<std::string> mediaTasks_;
  std::string catalogURL_, contentBase_;
  uint64_t sourceGeneration_ = 0;
  update::CancelPtr cancel_;
  std::shared_ptr<JobTracker> jobs_ = std::make_shared<JobTracker>();
};

}  // namespace zavo::settings
