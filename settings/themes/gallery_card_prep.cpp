// Card preparation: verdicts with their ".verify.json" cache, thumbnails with ".thumbs", and the
// background passes that fill the store's caches.
#include <QImageWriter>
#include <algorithm>
#include <mutex>

#include "settings/gallery/theme_verification.h"
#include "platform/sys/json_depth.h"
#include "platform/ui/image.h"
#include "platform/ui/image_inplace.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/image_probe.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_files.h"
#include "settings/themes/theme_library_store.h"

namespace zavo::settings {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr int kUserInitiated = 1;
constexpr int kUtility = 0;

std::string verificationKey(const GalleryThemeMeta& meta) {
  std::string hashes;
  if (meta.fileHashes) {
    for (const auto& [path, hash] : *meta.fileHashes) {
      if (!hashes.empty()) hashes += ",";
      hashes += path + "=" + hash;
    }
  }
  return meta.signature.value_or("") + "|" + meta.packageDigest.value_or("") + "|" +
         (meta.legacyOfficial ? "L" : "") + "|" + hashes;
}

std::optional<json> readJsonFile(const fs::path& path) {
  try {
    auto bytes = readRegularFileCapped(path, 4 << 20);
    if (!bytes) return std::nullopt;
    json j = zavo::platform::parse_outside_json(*bytes, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::map<std::string, std::string>> stringMap(const json& j) {
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it->is_string()) return std::nullopt;
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

// The largest side a card draws a picture at.
constexpr int kMaxCardSide = 1024;

std::optional<std::string> readCapped(const fs::path& file, uint64_t maxBytes) {
  try {
    return readRegularFileCapped(file, maxBytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Decoded within the shared picture limits, scaled and oriented. One card's picture at a time:
// each may cost all that its limits allow, and the cards are prepared four at once.
QImage thumbnail(const fs::path& file, int maxPixel) {
  auto bytes = readCapped(file, ThemeArchiveFormat::kArchiveLimit);
  if (!bytes) return QImage();
  static std::mutex turn;
  std::lock_guard<std::mutex> lock(turn);
  return ui::decodeStill(*bytes, maxPixel);
}

// A cached thumbnail, one we wrote, read here without waiting for a turn: it is small, and the
// gallery reads it on the main loop. Only a PNG; anything else is made again.
QImage loadPng(const fs::path& file) {
  auto bytes = readCapped(file, 16 << 20);
  if (!bytes || !bytes->starts_with(std::string("\x89PNG\r\n\x1a\n", 8))) return QImage();
  return ui::inplace::decodeStill(*bytes, kMaxCardSide);
}

int frameCountOf(const fs::path& file) {
  try {
    auto bytes = readRegularFileCapped(file, ThemeArchiveFormat::kArchiveLimit);
    if (!bytes) return 0;
    auto probe = probeImage(*bytes, 2);
    return probe ? probe->frameCount : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

bool themeIsAnimated(const json& s, const fs::path& folder) {
  if (!s.is_object() || !s.value("decorationsEnabled", false)) return false;
  auto text = [&](const char* key) {
    auto it = s.find(key);
    return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (s.value("backgroundScroll", false) && !text("backgroundImage").empty()) return true;
  std::vector<std::string> names{text("backgroundImage"), text("widgetImage"), text("frameImage")};
  if (auto pieces = s.find("framePieces"); pieces != s.end() && pieces->is_object()) {
    for (const auto& v : *pieces) {
      if (v.is_string()) names.push_back(v.get<std::string>());
    }
  }
  for (const auto& name : names) {
    auto url = ThemeArchiveFormat::skinURL(folder, name);
    if (url && frameCountOf(*url) > 1) return true;
  }
  return false;
}

std::map<std::string, std::string> ThemeLibraryStore::fileStamps(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) return {};
    const fs::path& path = it->path();
    if (path.filename().string().starts_with(".")) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    std::string relative = path.lexically_relative(folder).generic_string();
    if (relative == "meta.json") continue;
    out[relative] = fileStamp(path);
  }
  return out;
}

VerifyOutcome ThemeLibraryStore::verify(const GalleryThemeItem& item, bool cacheOnly) {
  const std::string key = verificationKey(item.meta);
  const auto stamps = fileStamps(item.folderURL);
  if (auto record = readJsonFile(item.folderURL / ".verify.json")) {
    auto k = record->find("key"), s = record->find("stamps"), ok = record->find("ok");
    if (k != record->end() && k->is_string() && s != record->end() && ok != record->end() &&
        ok->is_boolean()) {
      auto recorded = stringMap(*s);
      if (recorded && k->get<std::string>() == key && *recorded == stamps) {
        return {ok->get<bool>(), std::nullopt};
      }
    }
  }
  if (cacheOnly) return {};
  VerifyOutcome out;
  const GalleryThemeMeta& meta = item.meta;
  if (meta.fileHashes) {
    auto hashes = ThemeVerification::folderHashes(item.folderURL);
    bool match = hashes && *hashes == *meta.fileHashes;
    if (meta.signature && meta.packageDigest) {
      out.verdict = match && (ThemeVerification::verifySignature(*meta.signature, *meta.packageDigest) ||
                              meta.legacyOfficial);
    } else {
      out.verdict = match && meta.legacyOfficial;
    }
  } else {
    auto digest = ThemeVerification::contentDigest(item.settings, item.folderURL);
    if (digest && ThemeVerification::legacyOfficialDigests().count(*digest)) {
      out.verdict = true;
      GalleryThemeMeta upgraded = meta;
      upgraded.legacyOfficial = true;
      upgraded.fileHashes = ThemeVerification::folderHashes(item.folderURL);
      out.upgradedMeta = upgraded;
    } else {
      out.verdict = false;
    }
  }
  if (!out.upgradedMeta) {
    json record = json::object();
    record["key"] = key;
    record["stamps"] = stamps;
    record["ok"] = *out.verdict;
    try {
      writeFileAtomically(item.folderURL / ".verify.json", record.dump());
    } catch (const std::exception&) {
    }
  }
  return out;
}

std::optional<GalleryPreviewMedia> ThemeLibraryStore::thumbnails(const GalleryThemeItem& item, bool cacheOnly) {
  struct Source {
    const char* role;
    fs::path url;
    int maxPixel;
  };
  std::vector<Source> sources;
  const json& s = item.settings;
  if (s.is_object() && s.value("decorationsEnabled", false)) {
    auto add = [&](const char* role, const json* value, int maxPixel) {
      if (!value || !value->is_string()) return;
      if (auto url = ThemeArchiveFormat::skinURL(item.folderURL, value->get<std::string>())) {
        sources.push_back({role, *url, maxPixel});
      }
    };
    auto member = [&](const char* key) -> const json* {
      auto it = s.find(key);
      return it == s.end() ? nullptr : &*it;
    };
    add("background", member("backgroundImage"), kMaxCardSide);
    add("widget", member("widgetImage"), 512);
    const json* pieces = member("framePieces");
    if (pieces && pieces->is_object() && pieces->contains("top")) add("frameTop", &(*pieces)["top"], kMaxCardSide);
  }
  std::map<std::string, std::string> stamps;
  for (const auto& src : sources) stamps[src.role] = src.url.filename().string() + "-" + fileStamp(src.url);

  const fs::path cache = item.folderURL / ".thumbs";
  auto slot = [](GalleryPreviewMedia& media, const std::string& role) -> QImage& {
    if (role == "background") return media.background;
    if (role == "widget") return media.widget;
    return media.frameTop;
  };
  if (auto record = readJsonFile(cache / "thumbs.json")) {
    auto src = record->find("sources"), animated = record->find("animated");
    if (src != record->end() && animated != record->end() && animated->is_boolean()) {
      auto recorded = stringMap(*src);
      if (recorded && *recorded == stamps) {
        GalleryPreviewMedia media;
        media.animated = animated->get<bool>();
        bool all = true;
        for (const auto& [role, stamp] : stamps) {
          QImage image = loadPng(cache / (role + ".png"));
          if (image.isNull()) {
            all = false;
            break;
          }
          slot(media, role) = image;
        }
        if (all) return media;
      }
    }
  }
  if (cacheOnly) return std::nullopt;
  ui::PictureBatch batch;  // the card's pictures share one guard

  std::error_code ec;
  fs::remove_all(cache, ec);
  fs::create_directories(cache, ec);
  GalleryPreviewMedia media;
  for (const auto& src : sources) {
    QImage image = thumbnail(src.url, src.maxPixel);
    slot(media, src.role) = image;
    if (!image.isNull()) {
      QImageWriter writer(QString::fromStdString((cache / (std::string(src.role) + ".png")).string()), "png");
      writer.write(image);
    }
  }
  media.animated = themeIsAnimated(item.settings, item.folderURL);
  json record = json::object();
  record["sources"] = stamps;
  record["animated"] = media.animated;
  try {
    writeFileAtomically(cache / "thumbs.json", record.dump());
  } catch (const std::exception&) {
  }
  return media;
}

void ThemeLibraryStore::prepareCards(const std::vector<GalleryThemeItem>& items, std::function<void()> done) {
  std::vector<GalleryThemeItem> todo;
  for (const auto& i : items) {
    if (!isPrepared(i.meta.id)) todo.push_back(i);
  }
  if (todo.empty()) {
    if (done) done();
    return;
  }
  runConcurrently<GalleryCardPrep>(
      todo, kUserInitiated,
      [](const GalleryThemeItem& item) {
        GalleryCardPrep prep;
        VerifyOutcome v = verify(item, false);
        prep.media = thumbnails(item, false).value_or(GalleryPreviewMedia{});
        prep.verified = v.verdict.value_or(false);
        prep.upgradedMeta = v.upgradedMeta;
        return prep;
      },
      [this, todo, done](std::vector<GalleryCardPrep> results) {
        for (size_t i = 0; i < todo.size(); ++i) {
          previewCache_[todo[i].meta.id] = results[i].media;
          verifiedCache_[todo[i].meta.id] = results[i].verified;
          if (results[i].upgradedMeta) adopt(*results[i].upgradedMeta, todo[i]);
        }
        publish("cards");
        if (done) done();
      });
}

void ThemeLibraryStore::prepareVerification(std::function<void()> done) {
  std::vector<GalleryThemeItem> digestItems;
  for (const auto& i : items_) {
    if (!i.meta.galleryId && !i.meta.packageDigest && !i.meta.contentDigest && !digestCache_.count(i.meta.id)) {
      digestItems.push_back(i);
    }
  }
  auto verdictPass = [this, done] {
    std::vector<GalleryThemeItem> verdictItems;
    for (const auto& i : items_) {
      if (!verifiedCache_.count(i.meta.id)) verdictItems.push_back(i);
    }
    runConcurrently<VerifyOutcome>(
        verdictItems, kUtility, [](const GalleryThemeItem& item) { return verify(item, false); },
        [this, verdictItems, done](std::vector<VerifyOutcome> results) {
          for (size_t i = 0; i < verdictItems.size(); ++i) {
            verifiedCache_[verdictItems[i].meta.id] = results[i].verdict.value_or(false);
            if (results[i].upgradedMeta) adopt(*results[i].upgradedMeta, verdictItems[i]);
          }
          publish("cards");
          if (done) done();
        });
  };
  runConcurrently<std::optional<std::string>>(
      digestItems, kUtility,
      [](const GalleryThemeItem& item) {
        return ThemeVerification::contentDigest(item.settings, item.folderURL);
      },
      [this, digestItems, verdictPass](std::vector<std::optional<std::string>> digests) {
        for (size_t i = 0; i < digestItems.size(); ++i) {
          if (!digests[i]) continue;
          digestCache_[digestItems[i].meta.id] = *digests[i];
          for (const auto& current : items_) {
            if (current.meta.id == digestItems[i].meta.id) {
              GalleryThemeMeta meta = current.meta;
              meta.contentDigest = *digests[i];
              GalleryThemeItem target = current;
              adopt(meta, target);
              break;
            }
          }
        }
        verdictPass();
      });
}

void ThemeLibraryStore::warmUp(const std::map<std::string, GalleryDate>& changedSince) {
  if (changedSince.empty()) return;
  std::vector<GalleryThemeItem> changed;
  for (const auto& i : items_) {
    auto it = changedSince.find(i.meta.id);
    if (it == changedSince.end() || it->second != i.meta.updatedAt) changed.push_back(i);
  }
  if (changed.empty()) return;
  QPointer<ThemeLibraryStore> self(this);
  platform::main_loop().post([self, changed] {
    if (self) self->prepareCards(changed);
  });
}

bool ThemeLibraryStore::isPrepared(const std::string& id) const {
  return previewCache_.count(id) && verifiedCache_.count(id);
}

bool ThemeLibraryStore::loadCachedCard(const GalleryThemeItem& item) {
  if (isPrepared(item.meta.id)) return true;
  VerifyOutcome v = verify(item, true);
  if (!v.verdict) return false;
  auto media = thumbnails(item, true);
  if (!media) return false;
  previewCache_[item.meta.id] = *media;
  verifiedCache_[item.meta.id] = *v.verdict;
  return true;
}

GalleryPreviewMedia ThemeLibraryStore::preview(const GalleryThemeItem& item) {
  if (auto it = previewCache_.find(item.meta.id); it != previewCache_.end()) return it->second;
  GalleryPreviewMedia media = thumbnails(item, false).value_or(GalleryPreviewMedia{});
  previewCache_[item.meta.id] = media;
  return media;
}

bool ThemeLibraryStore::isVerifiedOfficial(const GalleryThemeItem& item) {
  if (auto it = verifiedCache_.find(item.meta.id); it != verifiedCache_.end()) return it->second;
  VerifyOutcome v = verify(item, false);
  bool verdict = v.verdict.value_or(false);
  verifiedCache_[item.meta.id] = verdict;
  if (v.upgradedMeta) adopt(*v.upgradedMeta, item);
  return verdict;
}

std::string ThemeLibraryStore::displayAuthor(const GalleryThemeItem& item) const {
  if (auto it = verifiedCache_.find(item.meta.id); it != verifiedCache_.end() && it->second) {
    return kOfficialAuthor;
  }
  std::string author = ThemeVerification::sanitizedAuthor(item.meta.author);
  QString a = QString::fromStdString(author);
  if (a.compare(QString::fromLatin1(kOfficialAuthor), Qt::CaseInsensitive) == 0) return "";
  return author;
}

}  // namespace zavo::settings
