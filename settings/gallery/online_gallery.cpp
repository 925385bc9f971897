/*
 * Fetches a theme catalog, its preview pictures and its packages, and publishes the state that
 * results. A load tries the candidate addresses on a worker thread, and the one that wins becomes
 * the base against which previews and packages resolve. Workers get copies of what they need and
 * post their results to the main loop, where the members change. Replacing the source raises a
 * generation number, so catalog and preview results begun under the earlier source are dropped on
 * arrival. The cancel token and job tracker are shared with the workers, which lets the destructor
 * stop them and wait.
 */
#include "settings/gallery/online_gallery.h"

#include <QImage>
#include <QSettings>
#include <QThreadPool>

#include "platform/http/http.h"
#include "platform/runtime/loop.h"
#include "platform/ui/image.h"
#include "settings/gallery/localized.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/image_probe.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_files.h"
#include "update/hedged.h"
#include "update/network_routes.h"
#include "update/semantic_version.h"
#include "update/update_endpoints.h"

namespace zavo::settings {

namespace fs = std::filesystem;
namespace http = platform::http;

namespace {

// One value for the whole process, built on first use, so it does not depend on the order in which
// other statics are initialised.
std::optional<std::string>& defaultOverride() {
  static std::optional<std::string> url;
  return url;
}

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return "";
  std::string s = url.substr(0, colon);
  // The cast matters for bytes above 127: where char is signed they are negative, and tolower is
  // undefined for those.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file address needs three slashes, so that an absolute path is left once fetch has cut off the
// first seven characters.
bool parsesAsURL(const std::string& text) {
  std::string s = schemeOf(text);
  if (s == "file") return text.rfind("file:///", 0) == 0;
  return (s == "http" || s == "https") && http::parse_url(text).has_value() &&
         !http::parse_url(text)->host.empty();
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr int kPreviewMaxSide = 2048;

// Decoded within the shared picture limits, no larger than a card shows it.
QImage decodePreview(const std::string& bytes) { return ui::decodeStill(bytes, kPreviewMaxSide); }

}  // namespace

std::string OnlineGallery::defaultCatalogURL() {
  if (defaultOverride()) return *defaultOverride();
  return "https://raw.githubusercontent.com/tovakri/zavo-gallery/main/catalog.json";
}

// The path is appended as it stands, so base() has to end in a slash.
std::string OnlineGallery::mirrorCatalogURL() { return update::ReleaseMirror::base() + "gallery/catalog.json"; }

std::string OnlineGallery::shareURL() { return "https://github.com/tovakri/zavo-gallery/blob/main/CONTRIBUTING.md"; }

void OnlineGallery::setDefaultCatalogURLForTesting(std::optional<std::string> url) { defaultOverride() = std::move(url); }

OnlineGallery::OnlineGallery(std::optional<std::string> catalogURL, update::UpdateClock& clock)
    : clock_(clock), cancel_(std::make_shared<http::CancelToken>()) {
  std::string url;
  if (catalogURL) {
    url = *catalogURL;
  } else {
    QString stored = QSettings().value(kCatalogKey).toString().trimmed();
    // A stored address that is blank or does not parse falls back to the default, while an address
    // passed to the constructor is taken unchecked.
    url = !stored.isEmpty() && parsesAsURL(stored.toStdString()) ? stored.toStdString() : defaultCatalogURL();
  }
  catalogURL_ = contentBase_ = url;
}

OnlineGallery::~OnlineGallery() {
  // Cancelling comes first so that running fetches can give up early; waiting first would last as
  // long as the slowest of them. The wait also keeps workers from using the clock reference after
  // this object is gone.
  cancel_->cancel();
  jobs_->waitIdle();
}

std::string OnlineGallery::resolve(const std::string& base, const std::string& reference) {
  if (schemeOf(base) == "file") {
    // Self-checks read file catalogs: plain relative names inside the catalog's folder only.
    if (reference.empty() || reference.find(':') != std::string::npos || reference[0] == '/' ||
        reference.find("..") != std::string::npos) {
      return "";
    }
    return base.substr(0, base.rfind('/') + 1) + reference;
  }
  std::string url = http::resolve_url(base, reference);
  std::string scheme = schemeOf(url);
  // The result is tested, not the base, because a reference may be a complete address with a
  // scheme of its own. Callers treat the empty string as unusable.
  if (scheme != "http" && scheme != "https") return "";
  return url;
}

std::string OnlineGallery::fetch(const std::string& url, int64_t limit, const update::CancelPtr& cancel,
                                 bool allowFile) {
  if (schemeOf(url) == "file") {
    // Callers derive allowFile from the scheme of the catalog or base address, so a web catalog
    // cannot lead to a local read.
    if (!allowFile) throw OnlineGalleryError::badStatus(0);
    std::optional<std::string> bytes;
    try {
      bytes = readRegularFileCapped(url.substr(7), limit);
    } catch (const ThemeArchiveFormat::Failure&) {
      throw OnlineGalleryError(OnlineGalleryError::Kind::tooLarge);
    }
    if (!bytes) throw FileError(localized("无法读取画廊索引"));
    return *bytes;
  }
  http::Request request;
  request.url = url;
  request.idle_timeout = 30;
  request.max_body_bytes = limit;
  request.cancel = cancel;
  http::Result result = http::fetch(request);
  if (!result.ok()) {
    // The body stops at its limit instead of arriving whole first.
    if (result.error->code == http::ErrorCode::data_length_exceeds_maximum) {
      throw OnlineGalleryError(OnlineGalleryError::Kind::tooLarge);
    }
    throw *result.error;
  }
  if (result.response.status != 200) throw OnlineGalleryError::badStatus(result.response.status);
  return std::move(result.body);
}

std::vector<std::string> OnlineGallery::candidates() const {
  // Only the default catalog has a mirror. Another source is its own single candidate, as is the
  // default when the route list comes back empty.
  if (catalogURL_ == defaultCatalogURL()) {
    auto urls = update::NetworkRoutes::shared().orderedResourceURLs(catalogURL_, mirrorCatalogURL());
    if (!urls.empty()) return urls;
  }
  return {catalogURL_};
}

void OnlineGallery::load(std::function<void()> done) {
  phase_ = Phase::loading;
  publish("phase");
  // Taken on the main loop before the worker starts; setSource raises the member, so a later
  // mismatch tells that this result is stale.
  const uint64_t generation = sourceGeneration_;
  const std::vector<std::string> urls = candidates();
  const bool allowFile = schemeOf(catalogURL_) == "file";
  struct Outcome {
    std::string body, source;
    std::exception_ptr error;
  };
  // Shared by the worker, which fills it, and the posted function, which reads it. The post comes
  // after the last write, so the two never touch it at once.
  auto outcome = std::make_shared<Outcome>();
  QPointer<OnlineGallery> self(this);
  update::CancelPtr cancel = cancel_;
  update::UpdateClock* clock = &clock_;
  std::shared_ptr<JobTracker> jobs = jobs_;
  // Counted before the job is queued, so a destructor that runs before the worker has started
  // still waits for it.
  jobs->begin();
  QThreadPool::globalInstance()->start([=] {
    std::vector<update::Operation<std::pair<std::string, std::string>>> ops;
    for (const auto& url : urls) {
      ops.push_back([url, allowFile](const update::CancelPtr& token) {
        std::string body = fetch(url, kCatalogLimit, token, allowFile);
        GalleryCatalog::decode(body);  // a candidate with an unusable catalog loses
        return std::pair(std::move(body), url);
      });
    }
    try {
      auto [body, source] = update::ReleaseMirror::hedged(ops, 1.0, cancel, *clock);
      outcome->body = std::move(body);
      outcome->source = std::move(source);
    } catch (...) {
      outcome->error = std::current_exception();
    }
    platform::main_loop().post([self, outcome, generation, done] {
      if (!self) return;
      // A load whose source was replaced meanwhile leaves the new source's state alone.
      if (generation != self->sourceGeneration_) {
        if (done) done();
        return;
      }
      if (outcome->error) {
        try {
          std::rethrow_exception(outcome->error);
        } catch (const std::exception& e) {
          self->failure_ = errorDescription(e);
        }
        self->phase_ = Phase::failed;
        self->publish("phase");
      } else {
        try {
          // Decoding comes before any member changes: if it throws, the earlier themes and content
          // base stay in place and only the failure and phase are set.
          GalleryCatalog catalog = GalleryCatalog::decode(outcome->body);
          self->contentBase_ = outcome->source;
          self->themes_ = std::move(catalog.themes);
          self->phase_ = Phase::loaded;
          self->publish("themes");
          self->publish("phase");
        } catch (const std::exception& e) {
          self->failure_ = errorDescription(e);
          self->phase_ = Phase::failed;
          self->publish("phase");
        }
      }
      if (done) done();
    });
    // Comes last, after the post, so that waitIdle returns only when the worker is through with
    // the clock.
    jobs->end();
  });
}

void OnlineGallery::setSource(std::optional<std::string> url) {
  QSettings defaults;
  if (url && *url != defaultCatalogURL()) {
    defaults.setValue(kCatalogKey, QString::fromStdString(*url));
  } else {
    defaults.remove(kCatalogKey);
  }
  std::string target = url.value_or(defaultCatalogURL());
  // The setting above is written even when the address stays the same; only a real change drops
  // the themes and loads again.
  if (target == catalogURL_) return;
  catalogURL_ = contentBase_ = target;
  themes_.clear();
  media_.clear();
  // Without this, a theme id that also occurs in the new catalog would count as already requested
  // and never get its preview.
  mediaTasks_.clear();
  ++sourceGeneration_;
  publish("catalogURL");
  publish("themes");
  QPointer<OnlineGallery> self(this);
  // load reads catalogURL_ when it runs, so after two quick changes both posted loads fetch the
  // latest source.
  platform::main_loop().post([self] {
    if (self) self->load();
  });
}

OnlineThemeStatus OnlineGallery::status(const GalleryCatalog::Theme& theme, ThemeLibraryStore& library) const {
  // Checked before the library, so a theme that needs a newer program reports that even when a
  // copy is installed. A minimum that does not parse sets no limit.
  if (auto minimum = update::SemanticVersion::parse(theme.minAppVersion)) {
    if (update::AppUpdater::currentVersion() < *minimum) {
      return {OnlineThemeStatus::Kind::needsAppUpdate, "", minimum->description()};
    }
  }
  auto local = library.localItem(theme, false);
  if (!local) return {};
  auto mine = update::SemanticVersion::parse(local->meta.version);
  auto theirs = update::SemanticVersion::parse(theme.version);
  // Local 1.2.0 against 1.3.0 in the catalog is an update. Equal or newer local versions, and
  // versions that do not parse, count as installed.
  if (mine && theirs && *mine < *theirs) {
    return {OnlineThemeStatus::Kind::updateAvailable, local->meta.id, local->meta.version};
  }
  return {OnlineThemeStatus::Kind::installed, local->meta.id, ""};
}

GalleryPreviewMedia OnlineGallery::media(const GalleryCatalog::Theme& theme) {
  if (auto it = media_.find(theme.id); it != media_.end()) return it->second;
  // insert reports true only for the first request of an id, so repeated calls while the card
  // redraws start one job. Until it finishes they get empty media.
  if (mediaTasks_.insert(theme.id).second) {
    QPointer<OnlineGallery> self(this);
    GalleryCatalog::Theme copy = theme;
    platform::main_loop().post([self, copy] {
      if (self) self->loadMedia(copy);
    });
  }
  return {};
}

void OnlineGallery::loadMedia(const GalleryCatalog::Theme& theme) {
  const std::string base = contentBase_;
  const bool allowFile = schemeOf(catalogURL_) == "file";
  const uint64_t generation = sourceGeneration_;
  QPointer<OnlineGallery> self(this);
  update::CancelPtr cancel = cancel_;
  std::shared_ptr<JobTracker> jobs = jobs_;
  jobs->begin();
  QThreadPool::globalInstance()->start([=] {
    // A missing path, an unusable address or a failed fetch gives a null image, so one bad picture
    // does not cost the card the others.
    auto image = [&](const std::optional<std::string>& path) -> QImage {
      if (!path) return QImage();
      std::string url = resolve(base, *path);
      if (url.empty()) return QImage();
      try {
        return decodePreview(fetch(url, kPreviewLimit, cancel, allowFile));
      } catch (const std::exception&) {
        return QImage();
      }
    };
    auto media = std::make_shared<GalleryPreviewMedia>();
    ui::PictureBatch batch;  // the card's pictures share one guard
    media->background = image(theme.previews.background);
    media->widget = image(theme.previews.widget);
    media->frameTop = image(theme.previews.frameTop);
    media->animated = theme.animated;
    platform::main_loop().post([self, media, generation, id = theme.id] {
      // A preview of a replaced source fills nothing.
      if (!self || generation != self->sourceGeneration_) return;
      // Stored even when the images are null, so a failed preview is not requested again until the
      // source changes.
      self->media_[id] = *media;
      self->publish("media");
    });
    jobs->end();
  });
}

fs::path OnlineGallery::downloadPackage(const GalleryCatalog::Theme& theme, const std::vector<std::string>& bases,
                                        const fs::path& folder, const update::CancelPtr& cancel) {
  // The declared size is checked before any traffic.
  if (theme.package.size > kGalleryPackageLimit) throw OnlineGalleryError(OnlineGalleryError::Kind::tooLarge);
  std::string bytes;
  for (size_t i = 0; i < bases.size(); ++i) {
    std::string url = resolve(bases[i], theme.package.path);
    if (url.empty()) throw OnlineGalleryError::badStatus(0);
    try {
      bytes = fetch(url, kGalleryPackageLimit, cancel, schemeOf(bases[i]) == "file");
      break;
    } catch (...) {
      auto error = std::current_exception();
      // With two bases, a failure at i = 0 moves on to the second, and one at i = 1 is rethrown
      // since 1 + 1 equals the count. A cancellation ends the loop at once.
      if (i + 1 == bases.size() || update::ReleaseMirror::isCancellation(error)) throw;
    }
  }
  if (int64_t(bytes.size()) != theme.package.size) throw OnlineGalleryError(OnlineGalleryError::Kind::sizeMismatch);
  // The catalog may spell the digest in capitals, hence the lowering. Both checks precede the
  // write, so a mismatch leaves no file behind.
  if (ThemeVerification::sha256Hex(bytes) != lower(theme.package.sha256)) {
    throw OnlineGalleryError(OnlineGalleryError::Kind::hashMismatch);
  }
  ensureDirectory(folder);
  // A fresh UUID in the name keeps parallel downloads into one folder apart.
  fs::path file = folder / (".download-" + ThemeArchiveFormat::newLowerUUID() + ".zip");
  writeFileAtomically(file, bytes);
  return file;
}

GalleryDownloader OnlineGallery::downloader() {
  // The base that served the catalog is tried first; for the default catalog the other routes
  // follow, without repeating it.
  std::vector<std::string> bases = {contentBase_};
  if (catalogURL_ == defaultCatalogURL()) {
    for (const auto& url : update::NetworkRoutes::shared().orderedResourceURLs(catalogURL_, mirrorCatalogURL())) {
      if (url != contentBase_) bases.push_back(url);
    }
  }
  QPointer<OnlineGallery> self(this);
  update::CancelPtr cancel = cancel_;
  // Works on captured copies and touches the gallery only through posted functions, so it can run
  // on another thread and outlast the gallery.
  return [self, bases, cancel](const GalleryCatalog::Theme& theme, const fs::path& into) {
    auto mark = [self, id = theme.id](bool on) {
      platform::main_loop().post([self, id, on] {
        if (!self) return;
        if (on) {
          self->downloading_.insert(id);
        } else {
          self->downloading_.erase(id);
        }
        self->publish("downloading");
      });
    };
    mark(true);
    try {
      fs::path file = downloadPackage(theme, bases, into, cancel);
      mark(false);
      return file;
    } catch (...) {
      // Success and failure both clear the mark, or the theme would stay listed as downloading.
      mark(false);
      throw;
    }
  };
}

}  // namespace zavo::settings
