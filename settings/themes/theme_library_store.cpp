/*
 * Keeps the in-memory theme list in step with the theme folders on disk and carries out the
 * changes to them, from applying and saving to export and import. Long file work goes through
 * background(): a worker runs on the thread pool with copies of what it needs, then a completion
 * on the main loop updates the list, the caches and the host. Errors travel between the two in a
 * shared object and end as a toast. New content is built in a scratch folder and moved into place,
 * after which refresh() reads the disk again. beginJob() and endJob() bracket such jobs for
 * busy().
 */
#include "settings/themes/theme_library_store.h"

#include <sys/stat.h>

#include <QSettings>
#include <QThreadPool>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <unicode/coll.h>

#include "platform/notify/notify.h"
#include "platform/runtime/loop.h"
#include "platform/sys/json_depth.h"
#include "settings/gallery/localized.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/appearance_draft.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/theme_archive.h"
#include "settings/themes/theme_files.h"

namespace zavo::settings {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Passed to QThreadPool as the run priority: among queued jobs, the one with the higher number
// starts first.
constexpr int kUserInitiated = 1;
constexpr int kUtility = 0;

// Rethrows to get back at the type: a std::exception gives its own description, and whatever else
// was thrown gets a fixed text. The pointer must not be null, as rethrowing null is undefined.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorDescription(e);
  } catch (...) {
    return localized("未知错误");
  }
}

std::string trimmedName(const std::string& s) { return trimmed(s); }

// Covers the .tmp- scratch folders too, so refresh() doesn't list a build under way.
bool isHidden(const fs::path& p) { return p.filename().string().starts_with("."); }

// A theme id: a lowercase UUID.
bool isThemeId(const std::string& name) {
  // Groups of 8, 4, 4, 4 and 12 hex digits with 4 dashes make 36 characters, which puts the dashes
  // at 8, 13, 18 and 23. Capital A to F fail, so a folder named that way isn't swept.
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What an install, import or save killed part way leaves: its scratch folder, or a theme folder
// it never gave a meta.json. Neither is ever listed. Builds running, here or in another program,
// hold the folder against it.
void sweepUnfinished(const fs::path& themes) {
  // Without the hold nothing is removed, since a .tmp- folder could then belong to a build still
  // running.
  const auto held = holdThemesForSweeping(themes);
  if (!held) return;
  std::error_code ec;
  // Collected first and removed after the loop, because the standard leaves open what a directory
  // iterator returns for entries deleted during the walk.
  std::vector<fs::path> gone;
  for (fs::directory_iterator it(themes, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sec;
    // symlink_status doesn't follow links, so a link to a folder elsewhere is passed over and
    // stays.
    if (!fs::is_directory(fs::symlink_status(it->path(), sec)) || sec) continue;
    if (name.starts_with(".tmp-") ||
        (isThemeId(name) && !fs::exists(fs::symlink_status(it->path() / "meta.json", sec))))
      gone.push_back(it->path());
  }
  for (const auto& p : gone) fs::remove_all(p, ec);
}

// The file browser's order: letter case ignored, runs of digits by their value.
class NaturalOrder {
 public:
  // If ICU gives no collator the pointer stays null and less() compares bytes instead, so the list
  // can still be sorted.
  NaturalOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      collator_.reset();
      return;
    }
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Secondary strength ignores case but still tells accents apart: "Blue" equals "blue", while
    // "e" and "é" differ.
    collator_->setStrength(icu::Collator::SECONDARY);
  }
  // Numeric collation puts "Theme 9" before "Theme 10"; the byte comparison of the fallback gives
  // the reverse. With the collator, names that differ only in case are less in neither direction,
  // and the stable sort in refresh() leaves them in folder order.
  bool less(const std::string& a, const std::string& b) const {
    if (!collator_) return a < b;
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compareUTF8(a, b, status) == UCOL_LESS;
  }

 private:
  std::unique_ptr<icu::Collator> collator_;
};

}  // namespace

// The stored id is set before refresh(), which drops it again if the themes folder can be read and
// no listed theme has that id.
ThemeLibraryStore::ThemeLibraryStore(fs::path userDataDir, ToastSink appToast, ThemeDialogs dialogs)
    : userDataDir_(std::move(userDataDir)), appToast_(std::move(appToast)), dialogs_(std::move(dialogs)) {
  QSettings defaults;
  QVariant stored = defaults.value(kActiveThemeKey);
  setActiveThemeId(stored.isValid() ? std::optional(stored.toString().toStdString()) : std::nullopt);
  refresh();
}

// Waits on the tracker that background() and runConcurrently() tell of each worker's start and
// end. Completions still queued on the main loop afterwards find their QPointer null and do
// nothing to the store.
ThemeLibraryStore::~ThemeLibraryStore() { jobs_->waitIdle(); }

// Memory and QSettings change together. Passing no id removes the key, so the next start finds no
// active theme. The change is published on each call, even when the id is the same as before.
void ThemeLibraryStore::setActiveThemeId(std::optional<std::string> id) {
  activeThemeId_ = std::move(id);
  QSettings defaults;
  if (activeThemeId_) {
    defaults.setValue(kActiveThemeKey, QString::fromStdString(*activeThemeId_));
  } else {
    defaults.remove(kActiveThemeKey);
  }
  publish("activeThemeId");
}

// ---- toasts

void ThemeLibraryStore::setToast(std::optional<std::string> text) {
  toast_ = std::move(text);
  publish("toast");
  scheduleToastDismiss();
}

// Decides whether the toast just set goes away by itself. A progress toast stays until another one
// replaces it. The progress flag holds for one toast only, so it is read and cleared here.
void ThemeLibraryStore::scheduleToastDismiss() {
  const uint64_t generation = ++toastGeneration_;  // cancels the pending dismissal
  const bool progress = toastIsProgress_;
  toastIsProgress_ = false;
  if (!toast_ || toast_->empty() || progress) return;
  QPointer<ThemeLibraryStore> self(this);
  std::string captured = *toast_;
  platform::main_loop().post_after(kToastDelay, [self, generation, captured] {
    // A later toast raises the generation even if its text is the same, so an earlier timer can't
    // cut it short. Clearing the toast comes back through setToast() and ends at the empty check,
    // without a new timer.
    if (!self || self->toastGeneration_ != generation || self->toast_ != captured) return;
    self->setToast(std::nullopt);
  });
}

// The flag has to be set before setToast(), which leads straight to scheduleToastDismiss(), where
// it is used up. The application-wide sink gets the same text plus the style, and may be unset.
void ThemeLibraryStore::announce(const std::string& text, ToastStyle style, bool progress) {
  toastIsProgress_ = progress;
  setToast(text);
  if (appToast_) appToast_(text, style);
}

// ---- jobs

void ThemeLibraryStore::beginJob() {
  // Needs one endJob() on each way out of the completion. A missed one would leave busy() true,
  // and isFree() would refuse every later save and import.
  ++runningJobs_;
  publish("busy");
}

void ThemeLibraryStore::endJob() {
  // Stops at zero: with a count of -1 the next beginJob() would only reach 0, and busy() would
  // miss that job.
  if (runningJobs_ > 0) --runningJobs_;
  publish("busy");
}

// Asks three flags because the work is tracked in three places: apply(), for one, sets the host's
// theme flag and leaves runningJobs_ alone.
bool ThemeLibraryStore::isFree(const ThemeSettingsHost& host) const {
  return !busy() && !host.skinBusy() && !host.themeBusy();
}

// Views read the host's flag through busy changes: every change of it is published, or the
// cards stay disabled after an apply.
void ThemeLibraryStore::setThemeBusy(ThemeSettingsHost& host, bool busy) {
  host.setThemeBusy(busy);
  publish("busy");
}

// Nothing here catches, so work has to catch its own errors and hand them to done through an
// object that both lambdas share. done runs on the main loop and may use members freely; work
// should use only what it captured.
void ThemeLibraryStore::background(int priority, std::function<void()> work, std::function<void()> done) {
  QPointer<ThemeLibraryStore> self(this);
  std::shared_ptr<JobTracker> jobs = jobs_;
  jobs->begin();
  QThreadPool::globalInstance()->start(
      [self, jobs, work = std::move(work), done = std::move(done)]() mutable {
        work();
        // Posted before jobs->end(), so by the time a waiting destructor goes on, the post has
        // been made, and done is then skipped because self is null.
        platform::main_loop().post([self, done = std::move(done)] {
          if (self) done();
        });
        jobs->end();
      },
      priority);
}

// ---- listing

void ThemeLibraryStore::refresh() {
  // warmUp() gets the update dates as they were before this listing, so they are copied before
  // items_ is replaced.
  std::map<std::string, GalleryDate> snapshot;
  for (const auto& item : items_) snapshot.emplace(item.meta.id, item.meta.updatedAt);

  const fs::path themes = themesFolder();
  // Only while nothing of this store builds a folder there.
  if (!busy() && !defaultInstallRunning_) sweepUnfinished(themes);
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(themes, ec);
  // A themes folder that is absent or can't be read gives an empty list. This way out skips the
  // check at the end of the method, so the active id stays stored.
  if (ec) {
    items_.clear();
    previewCache_.clear();
    publish("items");
    warmUp(snapshot);
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!isHidden(it->path())) entries.push_back(it->path());
  }
  // Directory order is unspecified. Sorting by folder name makes the result repeatable when two
  // folders hold the same id, since the first one wins below.
  std::sort(entries.begin(), entries.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });

  const GalleryDate now = galleryNow();
  std::vector<GalleryThemeItem> taken;
  std::unordered_set<std::string> seen;
  for (const auto& entry : entries) {
    // Never follows a link: a link to a device must not hang the listing.
    std::error_code sec;
    if (!fs::is_directory(fs::symlink_status(entry, sec)) || sec) continue;
    std::optional<std::string> metaBytes;
    try {
      // The cap is 4 << 20 = 4194304 bytes, or 4 MiB. A file that is missing, too large or not
      // decodable skips this one theme and not the whole listing.
      metaBytes = readRegularFileCapped(entry / "meta.json", 4 << 20);
    } catch (const std::exception&) {
      continue;  // too large to be a meta
    }
    if (!metaBytes) continue;
    auto meta = GalleryThemeMeta::decode(*metaBytes, now);
    if (!meta) continue;
    std::optional<std::string> appearanceBytes;
    try {
      appearanceBytes = readRegularFileCapped(entry / "appearance.json", 4 << 20);
    } catch (const std::exception&) {
      continue;
    }
    if (!appearanceBytes) continue;
    json appearance = zavo::platform::parse_outside_json(*appearanceBytes, false);
    if (appearance.is_discarded()) continue;
    auto clamped = AppearanceRecord::standard().decodeClamped(appearance);
    if (!clamped) continue;
    // Comes after the checks above, so a damaged folder can't claim an id ahead of an intact one.
    // Other methods look items up by id and stop at the first match, so ids have to be unique.
    if (!seen.insert(meta->id).second) continue;
    taken.push_back(GalleryThemeItem{std::move(*meta), entry, std::move(*clamped)});
  }

  std::vector<std::string> order;
  bool orderExists = false;
  {
    std::error_code oec;
    // Asked separately from the decoding: an order file that exists but can't be decoded gives an
    // empty order, yet isn't overwritten further down.
    orderExists = fs::exists(fs::symlink_status(userDataDir_ / "gallery" / "order.json", oec));
    try {
      if (auto bytes = readRegularFileCapped(userDataDir_ / "gallery" / "order.json", 4 << 20)) {
        order = decodeThemeOrder(*bytes).value_or(std::vector<std::string>{});
      }
    } catch (const std::exception&) {
    }
  }
  std::unordered_map<std::string, size_t> rank;
  // emplace keeps the first position if the file names an id twice.
  for (size_t i = 0; i < order.size(); ++i) rank.emplace(order[i], i);

  const NaturalOrder natural;
  // Themes that order.json doesn't name come first, the latest update on top and equal dates by
  // name; the others follow in the file's order. With [b, a] in the file and themes a, b and c,
  // the list is c, b, a. A theme just saved or imported therefore appears at the top.
  std::stable_sort(taken.begin(), taken.end(), [&](const GalleryThemeItem& a, const GalleryThemeItem& b) {
    auto ra = rank.find(a.meta.id), rb = rank.find(b.meta.id);
    bool ha = ra != rank.end(), hb = rb != rank.end();
    if (ha && hb) return ra->second < rb->second;
    if (ha != hb) return !ha;
    if (a.meta.updatedAt == b.meta.updatedAt) {
      return natural.less(a.meta.name, b.meta.name);
    }
    return a.meta.updatedAt > b.meta.updatedAt;
  });
  items_ = std::move(taken);
  publish("items");

  // With no order file yet, the order just worked out is written down. From then on a new update
  // date, as set by rename(), doesn't move these themes.
  if (!items_.empty() && !orderExists) {
    std::vector<std::string> ids;
    for (const auto& i : items_) ids.push_back(i.meta.id);
    saveOrder(ids);
  }
  std::unordered_set<std::string> ids;
  for (const auto& i : items_) ids.insert(i.meta.id);
  // Results for themes no longer listed go away here; digestCache_ is left as it is.
  std::erase_if(previewCache_, [&](const auto& e) { return !ids.count(e.first); });
  std::erase_if(verifiedCache_, [&](const auto& e) { return !ids.count(e.first); });
  // Also catches an active theme whose folder was removed outside this store, or whose files no
  // longer decode.
  if (activeThemeId_ && !ids.count(*activeThemeId_)) setActiveThemeId(std::nullopt);
  warmUp(snapshot);
}

std::vector<GalleryThemeItem> ThemeLibraryStore::filteredItems(GalleryFilter filter) const {
  std::vector<GalleryThemeItem> out;
  for (const auto& item : items_) {
    bool keep = false;
    switch (filter) {
      case GalleryFilter::all: keep = true; break;
      case GalleryFilter::official: {
        // find() rather than operator[], so asking adds no entry. A theme with no result yet
        // counts as not official until one is stored.
        auto it = verifiedCache_.find(item.meta.id);
        keep = it != verifiedCache_.end() && it->second;
        break;
      }
      case GalleryFilter::favorites: keep = item.meta.favorite; break;
      // Themes whose source is the gallery have no filter of their own and count as imported.
      case GalleryFilter::imported:
        keep = item.meta.source == GalleryThemeSource::imported ||
               item.meta.source == GalleryThemeSource::gallery;
        break;
      case GalleryFilter::custom: keep = item.meta.source == GalleryThemeSource::custom; break;
    }
    if (keep) out.push_back(item);
  }
  return out;
}

void ThemeLibraryStore::appearanceChanged(const json& current) {
  if (!activeThemeId_) return;
  // If apply() has set no baseline, the first value seen becomes it, so the first report after a
  // start doesn't drop the stored active theme. After that a differing value means the appearance
  // was edited, and the theme no longer describes it.
  if (!appliedAppearance_) {
    appliedAppearance_ = current;
    return;
  }
  if (*appliedAppearance_ != current) setActiveThemeId(std::nullopt);
}

// Called on the main thread and on workers, so it is static and uses no member. It throws when the
// folder is gone or the write fails; the error ends in a toast, except in adopt(), which gives up
// silently.
void ThemeLibraryStore::writeMeta(const GalleryThemeMeta& meta, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw FileError(localizedFormat("找不到外观文件夹“%@”", folder.filename().string()));
  }
  writeFileAtomically(folder / "meta.json", meta.encode());
}

void ThemeLibraryStore::saveOrder(const std::vector<std::string>& ids) {
  try {
    ensureDirectory(userDataDir_ / "gallery");
    writeFileAtomically(userDataDir_ / "gallery" / "order.json", encodeThemeOrder(ids));
  } catch (const std::exception&) {
    // The order in memory stays; the next save writes it.
  }
}

void ThemeLibraryStore::persistOrder() {
  std::vector<std::string> ids;
  for (const auto& i : items_) ids.push_back(i.meta.id);
  saveOrder(ids);
}

// Takes over an order given as keys. Keys without a local theme are skipped, but the result must
// be as long as items_: with local themes a, b, c and keys [c, x, a] only two are collected, and
// the order stays as it was.
void ThemeLibraryStore::adoptOrder(const std::vector<std::string>& keys) {
  std::vector<std::string> local = GalleryOrdering::keys(items_);
  std::unordered_map<std::string, size_t> byKey;
  for (size_t i = 0; i < local.size(); ++i) byKey.emplace(local[i], i);
  std::vector<GalleryThemeItem> collected;
  for (const auto& key : keys) {
    if (auto it = byKey.find(key); it != byKey.end()) collected.push_back(items_[it->second]);
  }
  if (collected.size() != items_.size()) return;
  bool same = true;
  // An order that is already in place is neither published nor written again.
  for (size_t i = 0; i < collected.size(); ++i) same = same && collected[i].meta.id == items_[i].meta.id;
  if (same) return;
  items_ = std::move(collected);
  publish("items");
  persistOrder();
}

void ThemeLibraryStore::moveItem(const std::string& fromId, const std::string& toId) {
  if (fromId == toId) return;
  auto find = [&](const std::string& id) {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].meta.id == id) return std::optional<size_t>(i);
    }
    return std::optional<size_t>();
  };
  auto i = find(fromId), j = find(toId);
  if (!i || !j) return;
  // Read before the move, while the indexes i and j still fit the list. displaySlots_ is searched
  // by these keys and not by id.
  std::vector<std::string> keys = GalleryOrdering::keys(items_);
  std::string fromKey = keys[*i], toKey = keys[*j];
  GalleryThemeItem moving = items_[*i];
  items_.erase(items_.begin() + long(*i));
  // *j is the target's index from before the erase, so the theme ends up at that index in either
  // direction: in [a, b, c], moving a to c gives [b, c, a], and moving c to a gives [c, a, b].
  items_.insert(items_.begin() + long(*j), std::move(moving));
  publish("items");
  // The slots move by the same rule if they hold both keys, and otherwise stay untouched.
  // order.json isn't written here; persistOrder() does that.
  auto k = std::find(displaySlots_.begin(), displaySlots_.end(), fromKey);
  if (k == displaySlots_.end()) return;
  auto l = std::find(displaySlots_.begin(), displaySlots_.end(), toKey);
  if (l == displaySlots_.end()) return;
  size_t kk = size_t(k - displaySlots_.begin()), ll = size_t(l - displaySlots_.begin());
  std::string slot = displaySlots_[kk];
  displaySlots_.erase(displaySlots_.begin() + long(kk));
  displaySlots_.insert(displaySlots_.begin() + long(ll), slot);
}

void ThemeLibraryStore::toggleFavorite(const GalleryThemeItem& given) {
  const GalleryThemeItem item = given;  // may be an element of items_
  GalleryThemeMeta meta = item.meta;
  meta.favorite = !meta.favorite;
  // Disk first: if the write fails, items_ still matches the file.
  try {
    writeMeta(meta, item.folderURL);
  } catch (const std::exception& e) {
    announce(localized("操作失败：") + errorDescription(e), ToastStyle::error, false);
    return;
  }
  for (auto& i : items_) {
    if (i.meta.id == item.meta.id) {
      i.meta.favorite = meta.favorite;
      publish("items");
      break;
    }
  }
  // item holds the state before the switch, so a favorite here is one that has just been taken
  // off.
  announce((item.meta.favorite ? localized("已取消收藏：") : localized("已收藏：")) + item.meta.name,
           ToastStyle::success, false);
}

void ThemeLibraryStore::deleteTheme(const GalleryThemeItem& given) {
  // The erase and refresh() below destroy elements of items_, and given may be one of them, while
  // the last toast still needs the name.
  const GalleryThemeItem item = given;
  std::error_code ec;
  // A folder that is already gone is no error for remove_all, so such a theme still leaves the
  // list.
  fs::remove_all(item.folderURL, ec);
  if (ec) {
    announce(localized("删除失败：") + ec.message(), ToastStyle::error, false);
    return;
  }
  previewCache_.erase(item.meta.id);
  verifiedCache_.erase(item.meta.id);
  if (activeThemeId_ == item.meta.id) setActiveThemeId(std::nullopt);
  std::erase_if(items_, [&](const GalleryThemeItem& i) { return i.meta.id == item.meta.id; });
  // Saved before refresh(), because that sorts by order.json: an order changed by moveItem() and
  // not yet written would otherwise be lost.
  persistOrder();
  refresh();
  announce(localized("已从Ondrel画廊移除：") + item.meta.name, ToastStyle::success, false);
}

// Needed once a theme's content is new under an id, or the old preview and verdict would still be
// found. The digest entry goes only on request.
void ThemeLibraryStore::forget(const std::string& id, bool digestToo) {
  previewCache_.erase(id);
  verifiedCache_.erase(id);
  if (digestToo) digestCache_.erase(id);
}

// Writes a changed meta and then puts it into the list, without a toast. If the write fails, the
// listed item keeps its former meta.
void ThemeLibraryStore::adopt(const GalleryThemeMeta& givenMeta, const GalleryThemeItem& given) {
  const GalleryThemeMeta meta = givenMeta;
  const GalleryThemeItem item = given;
  try {
    writeMeta(meta, item.folderURL);
  } catch (const std::exception&) {
    return;
  }
  for (auto& i : items_) {
    if (i.meta.id == item.meta.id) {
      i.meta = meta;
      publish("items");
      return;
    }
  }
}

// ---- applying

void ThemeLibraryStore::apply(const GalleryThemeItem& item, ThemeSettingsHost& host,
                              std::optional<std::string> toastPrefix) {
  // Doesn't ask busy(): importArchive() calls this from its completion while its own job still
  // counts, so isFree() would refuse.
  if (host.skinBusy() || host.themeBusy()) return;
  // The appearance at the moment the work starts. The completion compares against it to notice an
  // edit made in the meantime.
  const json previous = host.currentAppearance();
  setThemeBusy(host, true);
  announce(localized("正在应用外观…"), ToastStyle::progress, true);
  struct Job {
    json result;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>();
  const fs::path userData = host.userDataDir();
  const GalleryThemeItem theme = item;
  // A plain pointer, so the host has to outlive the job.
  ThemeSettingsHost* hostPtr = &host;
  background(
      kUserInitiated,
      [job, theme, userData, previous] {
        try {
          json result = ThemeArchiveFormat::cloneImages(theme.settings, theme.folderURL, userData);
          const AppearanceRecord& record = AppearanceRecord::standard();
          bool themeDecor = result.value("decorationsEnabled", false);
          bool userDecor = previous.is_object() && previous.value("decorationsEnabled", false);
          // The theme's own otherBasicStyle is never taken over. If theme and user differ in
          // decorationsEnabled, say true against false, the user's present basic style is stored
          // there. If they agree, the user's stored value is carried on, or the key is removed
          // when there is none.
          if (themeDecor != userDecor) {
            result["otherBasicStyle"] = record.basicStyle(previous);
          } else if (previous.is_object() && previous.contains("otherBasicStyle")) {
            result["otherBasicStyle"] = previous["otherBasicStyle"];
          } else {
            result.erase("otherBasicStyle");
          }
          // These two stay as the user has them, whatever the theme says. Where the user has no
          // value, the theme's remains.
          for (const char* own : {"showCommentText", "showModelBadge"}) {
            if (previous.is_object() && previous.contains(own)) result[own] = previous[own];
          }
          // Reaches the disk before the host knows of it, which is why the completion may have to
          // write the user's edit back.
          record.save(userData, result);
          job->result = record.decodeClamped(result).value_or(result);
        } catch (...) {
          job->error = std::current_exception();
        }
      },
      [this, job, theme, previous, hostPtr, toastPrefix] {
        ThemeSettingsHost& host = *hostPtr;
        if (job->error) {
          announce(localized("应用失败：") + errorText(job->error), ToastStyle::error, false);
          setThemeBusy(host, false);
          return;
        }
        json current = host.currentAppearance();
        // The appearance was edited while the worker ran. The worker's save has already been
        // written, so the current value is saved over it, and the theme isn't applied.
        if (current != previous) {
          try {
            AppearanceRecord::standard().save(host.userDataDir(), current);
          } catch (const std::exception&) {
          }
          announce(localized("当前外观已更改，请重新应用"), ToastStyle::error, false);
          setThemeBusy(host, false);
          return;
        }
        // The host gets both values before the preview reloads and the notification goes out, so
        // whoever reacts by asking the host finds the new appearance.
        host.setPreviousAppearance(previous);
        host.setCurrentAppearance(job->result);
        host.reloadSkinPreview();
        platform::DistributedCenter::post(kAppearanceChangedNotification);
        setActiveThemeId(theme.meta.id);
        // The new baseline for appearanceChanged(): a value that differs from it clears the active
        // theme.
        appliedAppearance_ = job->result;
        host.pruneSkins();
        // toastPrefix is a lookup key for localized(), not finished text.
        std::string prefix = toastPrefix ? localized(toastPrefix->c_str()) : localized("已应用外观");
        announce(prefix + "：" + theme.meta.name, ToastStyle::success, false);
        std::string applied = localized("已应用外观：") + theme.meta.name;
        host.setAppearanceToast(applied);
        if (appToast_) appToast_(applied, ToastStyle::success);
        // Comes last on each way out, as it publishes "busy" and lets the cards be used again.
        setThemeBusy(host, false);
      });
}

// ---- saving, overwriting, renaming, exporting

namespace {

// Builds a theme folder from contents; the folder is removed when a step after its creation
// fails.
GalleryThemeMeta buildThemeFolder(const ThemeArchiveFormat::Contents& contents, const fs::path& folder,
                      const std::function<GalleryThemeMeta(const std::optional<std::string>& digest)>& makeMeta,
                      bool withFileHashes) {
  // Built whole beside its place and renamed in, so a kill never leaves a folder half made.
  const fs::path scratch = folder.parent_path() / (".tmp-" + folder.filename().string());
  // Held until the function returns or throws, so that no sweep takes the scratch folder away
  // during the build.
  const FolderLock building = holdThemesForBuilding(folder.parent_path());
  ensureDirectory(scratch);
  try {
    contents.install(scratch);
    contents.writePackageRecord(scratch);
    // Reads the files install() has put into scratch, and makeMeta() needs the result, which fixes
    // its place between the two.
    auto digest = ThemeVerification::contentDigest(contents.settings, scratch);
    GalleryThemeMeta meta = makeMeta(digest);
    // Taken before meta.json is written, because the hashes are stored in that file themselves.
    if (withFileHashes) meta.fileHashes = ThemeVerification::folderHashes(scratch);
    ThemeLibraryStore::writeMeta(meta, scratch);
    syncFolderOf(scratch / "meta.json");
    replaceItem(folder, scratch);
    return meta;
  } catch (...) {
    // Has its own error code, so a failed cleanup doesn't hide the error being rethrown. Whatever
    // remains keeps its .tmp- name and is left to a later sweep.
    std::error_code ec;
    fs::remove_all(scratch, ec);
    throw;
  }
}

}  // namespace

void ThemeLibraryStore::saveCurrent(const std::string& name, const std::string& author,
                                    ThemeSettingsHost& host, std::function<void(bool)> onDone) {
  const std::string cleanName = trimmedName(name);
  // A save refused here gives no toast and never calls onDone.
  if (cleanName.empty() || !isFree(host)) return;
  const json appearance = host.currentAppearance();
  const std::string cleanAuthor = trimmedName(author);
  const std::string id = ThemeArchiveFormat::newLowerUUID();
  const fs::path folder = themesFolder() / id;
  const fs::path from = host.userDataDir();
  beginJob();
  announce(localized("正在保存外观…"), ToastStyle::progress, true);
  auto error = std::make_shared<std::exception_ptr>();
  background(
      kUserInitiated,
      [=] {
        try {
          ThemeArchiveFormat::Contents contents = ThemeArchiveFormat::snapshot(appearance, from);
          // The last argument, false, leaves fileHashes unset, so exportTheme() later packs this
          // theme from its settings.
          buildThemeFolder(contents, folder, [&](const std::optional<std::string>& digest) {
            GalleryThemeMeta meta;
            meta.id = id;
            meta.name = cleanName;
            meta.author = cleanAuthor;
            meta.source = GalleryThemeSource::custom;
            meta.createdAt = meta.updatedAt = galleryNow();
            meta.contentDigest = digest;
            return meta;
          }, false);
        } catch (...) {
          *error = std::current_exception();
        }
      },
      [this, error, id, cleanName, onDone] {
        if (*error) {
          announce(localized("保存失败：") + errorText(*error), ToastStyle::error, false);
          if (onDone) onDone(false);
          endJob();
          return;
        }
        // Set before refresh(), which clears it again if the new folder isn't in the listing. The
        // job still counts during refresh() and onDone, so busy() is true in both and nothing is
        // swept.
        setActiveThemeId(id);
        forget(id, false);
        refresh();
        announce(localized("已保存到Ondrel画廊：") + cleanName, ToastStyle::success, false);
        if (onDone) onDone(true);
        endJob();
      });
}

void ThemeLibraryStore::overwrite(const GalleryThemeItem& item, ThemeSettingsHost& host) {
  if (!isFree(host)) return;
  // An export of this theme reads its folder; replacing it now would mix two versions.
  if (exporting_.count(item.meta.id)) return;
  const json appearance = host.currentAppearance();
  // A fresh id in the name keeps this apart from scratch left by an earlier attempt. The theme's
  // own folder keeps its name.
  const fs::path scratch = themesFolder() / (".tmp-" + ThemeArchiveFormat::newLowerUUID());
  GalleryThemeMeta meta = item.meta;
  // The fields reset here describe the files about to be replaced and would no longer fit them.
  // Id, name, author, favorite mark and creation date stay.
  meta.signature.reset();
  meta.packageDigest.reset();
  meta.fileHashes.reset();
  meta.legacyOfficial = false;
  meta.contentDigest.reset();
  const fs::path from = host.userDataDir();
  const GalleryThemeItem theme = item;
  beginJob();
  // Makes exportTheme() refuse this theme until the completion takes the id out again, which it
  // does on success and on failure.
  overwriting_.insert(item.meta.id);
  announce(localized("正在更新外观…"), ToastStyle::progress, true);
  auto error = std::make_shared<std::exception_ptr>();
  background(
      kUserInitiated,
      [=]() mutable {
        try {
          ThemeArchiveFormat::Contents contents = ThemeArchiveFormat::snapshot(appearance, from);
          const FolderLock building = holdThemesForBuilding(scratch.parent_path());
          ensureDirectory(scratch);
          try {
            contents.install(scratch);
            meta.contentDigest = ThemeVerification::contentDigest(contents.settings, scratch);
            meta.updatedAt = galleryNow();
            writeMeta(meta, scratch);
            // The old folder isn't touched before this step, so a failure in the steps above
            // leaves the theme as it was.
            replaceItem(theme.folderURL, scratch);
          } catch (...) {
            std::error_code ec;
            fs::remove_all(scratch, ec);
            throw;
          }
        } catch (...) {
          *error = std::current_exception();
        }
      },
      [this, error, theme] {
        overwriting_.erase(theme.meta.id);
        if (*error) {
          announce(localized("更新失败：") + errorText(*error), ToastStyle::error, false);
          endJob();
          return;
        }
        setActiveThemeId(theme.meta.id);
        forget(theme.meta.id, false);
        refresh();
        announce(localized("已用当前外观更新：") + theme.meta.name, ToastStyle::success, false);
        endJob();
      });
}

// A blank or unchanged name is ignored without a toast. The folder is named by id and stays; only
// meta.json changes.
void ThemeLibraryStore::rename(const GalleryThemeItem& given, const std::string& newName) {
  const GalleryThemeItem item = given;
  const std::string name = trimmedName(newName);
  if (name.empty() || name == item.meta.name) return;
  GalleryThemeMeta meta = item.meta;
  meta.name = name;
  meta.updatedAt = galleryNow();
  try {
    writeMeta(meta, item.folderURL);
  } catch (const std::exception& e) {
    announce(localized("重命名失败：") + errorDescription(e), ToastStyle::error, false);
    return;
  }
  refresh();
  announce(localized("已重命名为：") + name, ToastStyle::success, false);
}

void ThemeLibraryStore::exportTheme(const GalleryThemeItem& item) {
  if (!dialogs_.saveArchive) return;
  auto destination = dialogs_.saveArchive(item.meta.name + ".zip");
  // No answer and an empty path both count as cancelled.
  if (!destination || destination->empty()) return;
  exportTheme(item, *destination);
}

void ThemeLibraryStore::exportTheme(const GalleryThemeItem& item, const fs::path& destination) {
  if (overwriting_.count(item.meta.id)) {
    announce(localized("正在更新此外观，请稍后再导出"), ToastStyle::progress, true);
    return;
  }
  // An imported package goes out again as it came, signature included, only while the folder still
  // matches the hashes recorded at import. Missing hashes, a missing package entry or one changed
  // file lead to a newly packed archive.
  bool unchanged = false;
  std::error_code ec;
  if (item.meta.fileHashes && fs::exists(fs::symlink_status(item.folderURL / "package", ec))) {
    auto hashes = ThemeVerification::folderHashes(item.folderURL);
    unchanged = hashes && *hashes == *item.meta.fileHashes;
  }
  beginJob();
  // Makes overwrite() pass over this theme while the worker reads its folder.
  exporting_.insert(item.meta.id);
  announce(localized("正在导出外观…"), ToastStyle::progress, true);
  auto error = std::make_shared<std::exception_ptr>();
  const GalleryThemeItem theme = item;
  background(
      kUserInitiated,
      [=] {
        try {
          if (unchanged) {
            ThemeArchiveFormat::exportOriginal(theme.folderURL, destination, theme.meta.signature);
          } else {
            ThemeArchiveFormat::exportArchive(theme.settings, theme.folderURL, destination, theme.meta.author);
          }
        } catch (...) {
          *error = std::current_exception();
        }
      },
      [this, error, theme] {
        exporting_.erase(theme.meta.id);
        if (*error) {
          announce(localized("导出失败：") + errorText(*error), ToastStyle::error, false);
        } else {
          announce(localized("已导出：") + theme.meta.name, ToastStyle::success, false);
        }
        endJob();
      });
}

// ---- importing

namespace {

bool isArchiveURL(const fs::path& url) {
  std::string ext = url.extension().string();
  // The cast matters: tolower is undefined for negative values, which a plain char can hold in a
  // non-ASCII name. "Theme.ZIP" passes as well.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".zip";
}

// Runs on a worker and throws on failure, so that each caller can catch and count or report it.
// The list isn't changed here; the completion's refresh() does that.
GalleryThemeItem importOne(const fs::path& archive, const fs::path& folder, const std::string& id,
                           const std::string& name) {
  ThemeArchiveFormat::Contents contents = ThemeArchiveFormat::read(archive);
  // The last argument, true, records the file hashes that exportTheme() compares later. The lambda
  // refers to contents, which lives until the build returns.
  GalleryThemeMeta written = buildThemeFolder(contents, folder, [&](const std::optional<std::string>& digest) {
    GalleryThemeMeta meta;
    meta.id = id;
    meta.name = name;
    meta.author = contents.author;
    meta.source = GalleryThemeSource::imported;
    meta.createdAt = meta.updatedAt = galleryNow();
    meta.contentDigest = digest;
    meta.signature = contents.signature;
    meta.packageDigest = contents.packageDigest;
    return meta;
  }, true);
  // Clamped in the same way as in refresh(), so applying straight after the import uses the values
  // a listing would give.
  json settings = AppearanceRecord::standard().decodeClamped(contents.settings).value_or(contents.settings);
  return GalleryThemeItem{written, folder, settings};
}

}  // namespace

void ThemeLibraryStore::chooseAndImport(bool applyAfter, ThemeSettingsHost& host) {
  if (!dialogs_.openArchives) return;
  auto urls = dialogs_.openArchives();
  if (!urls.empty()) importArchives(urls, applyAfter, host);
}

void ThemeLibraryStore::importArchives(const std::vector<fs::path>& urls, bool applySingle,
                                       ThemeSettingsHost& host) {
  // Files of other types in a mixed selection are dropped without a word; the toast below appears
  // only if no archive is left.
  std::vector<fs::path> archives;
  for (const auto& u : urls) {
    if (isArchiveURL(u)) archives.push_back(u);
  }
  if (archives.empty()) {
    announce(localized("请选择 Zavo 外观 ZIP 文件"), ToastStyle::success, false);
    return;
  }
  // Decided on the filtered list: one ZIP among other files still goes this way. Only here does
  // applySingle count; a batch is never applied.
  if (archives.size() == 1) {
    importArchive(archives[0], std::nullopt, applySingle, host);
    return;
  }
  if (!isFree(host)) {
    announce(localized("正在处理其他外观，请稍后再导入"), ToastStyle::progress, true);
    return;
  }
  beginJob();
  announce(localized("正在导入 ") + std::to_string(archives.size()) + localized(" 个外观包…"),
           ToastStyle::progress, true);
  struct Tally {
    int ok = 0, failed = 0;
    std::optional<std::string> lastError;
  };
  auto tally = std::make_shared<Tally>();
  const fs::path themes = themesFolder();
  background(
      kUserInitiated,
      [tally, archives, themes] {
        // Each archive has its own id and its own try, so one bad package doesn't stop the rest:
        // three archives with one unreadable give ok = 2 and failed = 1. Only the last error text
        // is kept.
        for (const auto& archive : archives) {
          const std::string id = ThemeArchiveFormat::newLowerUUID();
          try {
            importOne(archive, themes / id, id, ThemeArchiveFormat::suggestedName(archive));
            ++tally->ok;
          } catch (...) {
            ++tally->failed;
            tally->lastError = errorText(std::current_exception());
          }
        }
      },
      [this, tally] {
        // One listing for the whole batch, made before endJob() so that it doesn't sweep.
        refresh();
        if (tally->failed == 0) {
          announce(localizedFormat("已批量导入 %lld 个外观", tally->ok), ToastStyle::success, false);
        } else if (tally->ok == 0) {
          announce(localized("导入失败：") + tally->lastError.value_or(localized("无法读取外观包")),
                   ToastStyle::error, false);
        } else {
          // The first replace uses up the first placeholder, so the second find() meets the other:
          // 2 and 1 give "已导入 2 个外观，1 个失败". A translation has to keep both placeholders, with the
          // imported count first, or replace() throws on a position not found.
          std::string text = localized("已导入 %lld 个外观，%lld 个失败");
          auto at = text.find("%lld");
          text.replace(at, 4, std::to_string(tally->ok));
          at = text.find("%lld");
          text.replace(at, 4, std::to_string(tally->failed));
          announce(text, ToastStyle::error, false);
        }
        endJob();
      });
}

void ThemeLibraryStore::importArchive(const fs::path& url, std::optional<std::string> customName,
                                      bool applyAfter, ThemeSettingsHost& host) {
  if (!isFree(host)) {
    announce(localized("正在处理其他外观，请稍后再导入"), ToastStyle::progress, true);
    return;
  }
  const std::string id = ThemeArchiveFormat::newLowerUUID();
  const fs::path folder = themesFolder() / id;
  // A missing name and one made of blanks are treated alike: the name suggested by the archive is
  // used.
  std::string name = customName ? trimmedName(*customName) : "";
  if (name.empty()) name = ThemeArchiveFormat::suggestedName(url);
  beginJob();
  announce(localized("正在导入外观包…"), ToastStyle::progress, true);
  struct Job {
    std::optional<GalleryThemeItem> item;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>();
  ThemeSettingsHost* hostPtr = &host;
  background(
      kUserInitiated,
      [job, url, folder, id, name] {
        try {
          job->item = importOne(url, folder, id, name);
        } catch (...) {
          job->error = std::current_exception();
        }
      },
      [this, job, id, name, applyAfter, hostPtr] {
        if (job->error) {
          announce(localized("导入失败：") + errorText(job->error), ToastStyle::error, false);
          endJob();
          return;
        }
        forget(id, false);
        refresh();
        // apply() runs before endJob(), so its host flag is already set when this job stops
        // counting, and isFree() stays false throughout.
        if (applyAfter) {
          apply(*job->item, *hostPtr, std::string("已导入并应用"));
        } else {
          announce(localized("已导入到Ondrel画廊：") + name, ToastStyle::success, false);
        }
        endJob();
      });
}

}  // namespace zavo::settings
