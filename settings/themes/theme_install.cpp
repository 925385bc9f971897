// Gallery packages, online installs and the default theme.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/bundle/bundle.h"
#include "platform/sys/json_depth.h"
#include "platform/sys/replace_file.h"
#include "settings/gallery/localized.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/appearance_draft.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/default_theme.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_files.h"
#include "settings/themes/theme_library_store.h"

namespace zavo::settings {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kUserInitiated = 1;

// Rethrows the stored exception to get its type back, since background work hands it over as a
// pointer; anything not derived from std::exception gets a general text.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorDescription(e);
  } catch (...) {
    return localized("未知错误");
  }
}

// Looks at the name itself without following a link, so a dangling link counts as existing. A
// status that cannot be read counts as absent.
bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void logDefaultTheme(const std::string& message) {
  openlog("tovakri.zavo.settings", LOG_PID, LOG_USER);
  syslog(LOG_ERR, "[default-theme] %s", message.c_str());
}

}  // namespace

// Finds the installed copy of a catalog theme in three passes, from the surest match to the
// weakest: gallery id, package digest, content digest. The digest passes skip items that carry a
// gallery id, since those belong to another entry. `compute` allows hashing an item whose content
// digest is neither stored nor cached.
std::optional<GalleryThemeItem> ThemeLibraryStore::localItem(const GalleryCatalog::Theme& theme, bool compute) {
  for (const auto& item : items_) {
    if (item.meta.galleryId == theme.id) return item;
  }
  if (theme.packageDigest) {
    for (const auto& item : items_) {
      // theme.packageDigest is known to be set here, so an item without a digest cannot match.
      if (!item.meta.galleryId && item.meta.packageDigest == theme.packageDigest) return item;
    }
  }
  if (theme.contentDigest) {
    for (const auto& item : items_) {
      if (item.meta.galleryId || item.meta.packageDigest) continue;
      std::optional<std::string> digest = item.meta.contentDigest;
      if (!digest) {
        if (auto it = digestCache_.find(item.meta.id); it != digestCache_.end()) digest = it->second;
      }
      if (!digest && compute) {
        digest = ThemeVerification::contentDigest(item.settings, item.folderURL);
        // Kept by item id so that later lookups, including those with `compute` false, need no
        // second hashing.
        if (digest) digestCache_[item.meta.id] = *digest;
      }
      if (digest && *digest == *theme.contentDigest) return item;
    }
  }
  return std::nullopt;
}

// Unpacks, checks and describes the package in a scratch folder and swaps it in as the last file
// step, so a failure on the way leaves the installed theme as it was. When `existing` is set this
// is an update: id, name, creation time, favorite mark and folder carry over, while author,
// version and digests come from the new package. The zip is left for the caller to remove.
GalleryThemeItem ThemeLibraryStore::installGalleryPackage(const fs::path& zip, const GalleryCatalog::Theme& theme,
                                                          const fs::path& root,
                                                          const std::optional<GalleryThemeItem>& existing) {
  ThemeArchiveFormat::Contents contents = ThemeArchiveFormat::read(zip);
  // Made under `root` so that the final rename stays within the themes folder.
  const fs::path scratch = root / (".tmp-" + ThemeArchiveFormat::newLowerUUID());
  // Declared outside the try block, so the hold also covers the removal of the scratch folder
  // after a failure.
  const FolderLock building = holdThemesForBuilding(root);
  ensureDirectory(scratch);
  try {
    contents.install(scratch);
    contents.writePackageRecord(scratch);
    // Computed over the scratch folder, so the images must be installed first.
    auto contentDigest = ThemeVerification::contentDigest(contents.settings, scratch);
    // The catalog's signature takes precedence over the one in the archive.
    std::optional<std::string> signature = theme.signature ? theme.signature : contents.signature;
    if (signature) {
      // has_value comes first because the later terms dereference the digest.
      bool ok = contents.packageDigest.has_value() &&
                (!theme.packageDigest || *theme.packageDigest == *contents.packageDigest) &&
                ThemeVerification::verifySignature(*signature, *contents.packageDigest);
      if (!ok) throw OnlineGalleryError(OnlineGalleryError::Kind::signatureMismatch);
    }
    const GalleryDate now = galleryNow();
    GalleryThemeMeta meta;
    meta.id = existing ? existing->meta.id : ThemeArchiveFormat::newLowerUUID();
    meta.name = existing ? existing->meta.name : theme.name;
    meta.author = theme.author;
    meta.source = GalleryThemeSource::gallery;
    meta.version = theme.version;
    meta.createdAt = existing ? existing->meta.createdAt : now;
    meta.updatedAt = now;
    meta.galleryId = theme.id;
    meta.favorite = existing ? existing->meta.favorite : false;
    meta.contentDigest = contentDigest;
    meta.signature = signature;
    meta.packageDigest = contents.packageDigest;
    // Taken before writeMeta because the hashes are stored in that record, which cannot contain
    // its own hash.
    meta.fileHashes = ThemeVerification::folderHashes(scratch);
    meta.legacyOfficial = false;
    writeMeta(meta, scratch);
    // An update goes to the folder the item already has, whatever its name; a new theme gets a
    // folder named after its id.
    const fs::path destination = existing ? existing->folderURL : root / meta.id;
    replaceItem(destination, scratch);
    // Falls back to the settings as read when the clamped decoding yields nothing.
    json settings = AppearanceRecord::standard().decodeClamped(contents.settings).value_or(contents.settings);
    return GalleryThemeItem{meta, destination, settings};
  } catch (...) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    throw;
  }
}

// Downloads and installs in the background, then reports in the completion step. `done` may be
// empty; it receives the item on success and nullopt on failure or when another job is running.
void ThemeLibraryStore::installOnline(const GalleryCatalog::Theme& theme, GalleryDownloader download,
                                      std::function<void(std::optional<GalleryThemeItem>)> done) {
  if (busy()) {
    if (done) done(std::nullopt);
    return;
  }
  const fs::path themes = themesFolder();
  // Looked up once before the work starts, so the install and both messages agree on whether this
  // is an update.
  std::optional<GalleryThemeItem> existing = localItem(theme, true);
  beginJob();
  announce((existing ? localized("正在更新：") : localized("正在下载：")) + theme.name, ToastStyle::progress, true);
  // Shared by the two steps: the background step fills it, and the completion step reads it.
  struct Job {
    fs::path zip;
    std::optional<GalleryThemeItem> item;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>();
  background(
      kUserInitiated,
      [job, theme, themes, existing, download] {
        try {
          ensureDirectory(themes);
          job->zip = download(theme, themes);
        } catch (...) {
          job->error = std::current_exception();
          // No zip path was returned, so there is nothing to install or remove.
          return;
        }
        try {
          job->item = installGalleryPackage(job->zip, theme, themes, existing);
        } catch (...) {
          job->error = std::current_exception();
        }
        // Reached after success and failure alike, so the downloaded zip does not stay in the
        // themes folder.
        std::error_code ec;
        fs::remove(job->zip, ec);
      },
      [this, job, theme, existing, done] {
        if (job->error) {
          announce(localized("下载失败：") + errorText(job->error), ToastStyle::error, false);
          endJob();
          if (done) done(std::nullopt);
          return;
        }
        // An update keeps its id, so what is held under that id is dropped before the list is
        // refreshed.
        forget(job->item->meta.id, true);
        refresh();
        if (existing) {
          announce(localized("已更新：") + theme.name + " " + theme.version, ToastStyle::success, false);
        } else {
          announce(localized("已下载到Ondrel画廊：") + theme.name, ToastStyle::success, false);
        }
        endJob();
        if (done) done(job->item);
      });
}

// Installs the bundled theme once for a new user. Failures go to the log, not to a toast, and
// leave the marker alone, so a later call tries again while isPending still holds.
void ThemeLibraryStore::installDefaultThemeIfPending(ThemeSettingsHost& host, const fs::path& resources) {
  const fs::path userData = host.userDataDir();
  if (!DefaultTheme::isPending(userData)) return;
  // A second showing while the first install runs would install the theme twice.
  if (defaultInstallRunning_) return;
  const fs::path zip = resources / (std::string(DefaultTheme::kResourceName) + ".zip");
  const fs::path entry = resources / (std::string(DefaultTheme::kResourceName) + ".json");
  if (!pathExists(zip) || !pathExists(entry)) {
    logDefaultTheme("default theme resources missing");
    return;
  }
  GalleryCatalog::Theme theme;
  try {
    // The entry may be at most 1048576 bytes (1 << 20).
    auto bytes = readRegularFileCapped(entry, 1 << 20);
    if (!bytes) throw FileError(localized("无法读取默认外观"));
    json doc = zavo::platform::parse_outside_json(*bytes);
    // One catalog entry: decoded through a catalog of one.
    json catalog = {{"schemaVersion", 1}, {"themes", json::array({doc})}};
    // at(0) throws on an empty list, so an entry that decoding left out is logged like other
    // failures.
    theme = GalleryCatalog::decode(catalog.dump()).themes.at(0);
  } catch (const std::exception& e) {
    logDefaultTheme("default theme install failed: " + errorDescription(e));
    return;
  }
  std::optional<GalleryThemeItem> existing = localItem(theme, true);
  const fs::path root = themesFolder();
  // Set before the work is queued and cleared first in the completion step, whichever way the
  // install ended.
  defaultInstallRunning_ = true;
  struct Job {
    std::optional<GalleryThemeItem> item;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>();
  // The completion step uses the host through this pointer, so the host must outlive the
  // background work.
  ThemeSettingsHost* hostPtr = &host;
  background(
      kUserInitiated,
      [job, zip, theme, root, existing] {
        try {
          ensureDirectory(root);
          // Unlike a download, the zip is a bundled resource and is not deleted afterwards.
          job->item = installGalleryPackage(zip, theme, root, existing);
        } catch (...) {
          job->error = std::current_exception();
        }
      },
      [this, job, userData, hostPtr] {
        defaultInstallRunning_ = false;
        if (job->error) {
          logDefaultTheme("default theme install failed: " + errorText(job->error));
          return;
        }
        forget(job->item->meta.id, true);
        refresh();
        // Checked again because an appearance may have been saved during the install; the theme
        // then joins the library without being applied.
        if (!pathExists(userData / "appearance.json")) apply(*job->item, *hostPtr, std::string("已应用默认外观"));
      });
}

namespace DefaultTheme {

bool isNewUser(const fs::path& dir) {
  return !pathExists(dir / "appearance.json") && !pathExists(dir / "installation.yaml");
}

// A saved appearance settles the question and clears the marker. Otherwise the marker keeps the
// install pending after the user stops looking new: once installation.yaml appears, isNewUser is
// false, but the marker still makes this true.
bool isPending(const fs::path& dir) {
  if (pathExists(dir / "appearance.json")) {
    std::error_code ec;
    fs::remove(dir / kMarker, ec);
    return false;
  }
  return pathExists(dir / kMarker) || isNewUser(dir);
}

void markIfNewUser(const fs::path& dir) {
  if (!isNewUser(dir)) return;
  // Only the file's existence matters. If it cannot be created, isPending rests on isNewUser
  // alone.
  const int fd = zavo::sys::open_user_file((dir / kMarker).string(), O_WRONLY | O_CREAT | O_TRUNC, 0644,
                                           /*follow=*/false);
  if (fd >= 0) ::close(fd);
}

fs::path resourcesFolder() { return platform::Bundle::main().contents() / "Resources"; }

}  // namespace DefaultTheme

}  // namespace zavo::settings
