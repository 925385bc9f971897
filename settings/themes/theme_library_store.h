/*
 * Declares the store behind the theme gallery, together with the host interface, the dialogs and
 * the small result types it works with. The page gives the store its dialogs and passes a host to
 * the calls that read or change the current appearance; the store reports back through
 * changed(name), after which a view reads the matching getter. Jobs, card batches and a default
 * install are tracked by separate members, and busy() covers only the first. The template at the
 * end spreads work over the thread pool and gathers the results on the main loop, where its
 * bookkeeping needs no lock.
 */
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/gallery/gallery_catalog.h"
#include "platform/runtime/loop.h"
#include "settings/gallery/gallery_meta.h"
#include "settings/themes/job_tracker.h"

namespace zavo::settings {

// The style reaches only the application-wide sink; the store's own toast() is text alone.
enum class ToastStyle { info, success, error, progress };
// The application-wide toast.
using ToastSink = std::function<void(const std::string& text, ToastStyle style)>;

// What applying, saving and importing themes use of the settings store.
class ThemeSettingsHost {
 public:
  // Jobs keep a plain pointer to the host until their completion has run, so it has to live that
  // long.
  virtual ~ThemeSettingsHost() = default;
  virtual std::filesystem::path userDataDir() const = 0;
  // The appearance being edited (the draft's value).
  virtual nlohmann::json currentAppearance() const = 0;
  // apply() calls this after setPreviousAppearance(), with the decoded form of what has been saved
  // to disk.
  virtual void setCurrentAppearance(const nlohmann::json& value) = 0;
  virtual void setPreviousAppearance(const nlohmann::json& value) = 0;
  // Either of these two flags makes apply(), saving, overwriting and importing refuse to start.
  virtual bool skinBusy() const = 0;
  virtual bool themeBusy() const = 0;
  // Inside the store this is called through its own setThemeBusy(), which also publishes "busy"; a
  // direct call wouldn't tell the views.
  virtual void setThemeBusy(bool busy) = 0;
  virtual void setAppearanceToast(const std::string& text) = 0;
  virtual void reloadSkinPreview() = 0;
  // Deletes skin files that no appearance refers to.
  virtual void pruneSkins() = 0;
};

// The thumbnails of one theme card.
struct GalleryPreviewMedia {
  QImage background, widget, frameTop;
  bool animated = false;
  // QImage compares by content, so two separately loaded copies of the same picture are equal.
  // That costs time on large images.
  bool operator==(const GalleryPreviewMedia& o) const {
    return background == o.background && widget == o.widget && frameTop == o.frameTop &&
           animated == o.animated;
  }
};

// The result of preparing one card.
struct GalleryCardPrep {
  GalleryPreviewMedia media;
  bool verified = false;
  std::optional<GalleryThemeMeta> upgradedMeta;
};

// The verdict has three states: true, false and none at all. An empty one must not be read as
// false.
struct VerifyOutcome {
  std::optional<bool> verdict;
  std::optional<GalleryThemeMeta> upgradedMeta;
};

// Open and save panels; the page supplies them, tests answer directly.
struct ThemeDialogs {
  // No value or an empty path means cancelled. If the function is unset, exportTheme(item) does
  // nothing.
  std::function<std::optional<std::filesystem::path>(const std::string& suggestedFileName)> saveArchive;
  // An empty list means nothing was chosen, and no import starts.
  std::function<std::vector<std::filesystem::path>()> openArchives;
};

// Fetches a catalog theme's package into a folder; returns the file or throws.
using GalleryDownloader =
    std::function<std::filesystem::path(const GalleryCatalog::Theme& theme, const std::filesystem::path& into)>;

// The local theme library ("gallery/themes" in the user data directory). Main thread only;
// file work runs on the thread pool and its results are applied on the main loop.
class ThemeLibraryStore : public QObject {
  Q_OBJECT
 public:
  // The name under which QSettings keeps the id between runs; with another name the stored choice
  // would no longer be found.
  static constexpr const char* kActiveThemeKey = "galleryActiveThemeId";
  // Time until a toast is cleared, 2.5 seconds. Progress toasts are exempt.
  static constexpr auto kToastDelay = std::chrono::milliseconds(2500);

  explicit ThemeLibraryStore(std::filesystem::path userDataDir, ToastSink appToast = {},
                             ThemeDialogs dialogs = {});
  ~ThemeLibraryStore() override;

  // ---- observable state (changed(name) after each change)
  const std::vector<GalleryThemeItem>& items() const { return items_; }
  // Counts the jobs between beginJob() and endJob() only. apply() marks the host instead, and card
  // batches are counted in cardJobs_.
  bool busy() const { return runningJobs_ > 0; }
  const std::optional<std::string>& toast() const { return toast_; }
  const std::optional<std::string>& activeThemeId() const { return activeThemeId_; }
  void setActiveThemeId(std::optional<std::string> id);
  const std::filesystem::path& userDataDir() const { return userDataDir_; }
  // Only builds the path; the folder may not exist yet, which refresh() treats as an empty
  // library.
  std::filesystem::path themesFolder() const { return userDataDir_ / "gallery" / "themes"; }
  // A reference that the caller may change. moveItem() keeps the slots in step with items_, but
  // only if both keys are in here.
  std::vector<std::string>& displaySlots() { return displaySlots_; }
  void setDialogs(ThemeDialogs dialogs) { dialogs_ = std::move(dialogs); }

  // ---- listing and order
  void refresh();
  // Returns copies, so the result stays valid when refresh() replaces items_.
  std::vector<GalleryThemeItem> filteredItems(GalleryFilter filter) const;
  // Has to be told of appearance changes, since the store doesn't watch the host; this is how an
  // edit ends the active theme.
  void appearanceChanged(const nlohmann::json& current);
  static void writeMeta(const GalleryThemeMeta& meta, const std::filesystem::path& folder);
  void toggleFavorite(const GalleryThemeItem& item);
  void deleteTheme(const GalleryThemeItem& item);
  // Changes memory only, so a drag can call it repeatedly; persistOrder() then writes the outcome
  // once.
  void moveItem(const std::string& fromId, const std::string& toId);
  void adoptOrder(const std::vector<std::string>& keys);
  void persistOrder();

  // ---- applying and changing themes
  void apply(const GalleryThemeItem& item, ThemeSettingsHost& host,
             std::optional<std::string> toastPrefix = std::nullopt);
  // onDone gets true or false after the save has run. It isn't called if the save is refused for a
  // blank name or a busy host.
  void saveCurrent(const std::string& name, const std::string& author, ThemeSettingsHost& host,
                   std::function<void(bool)> onDone = {});
  void overwrite(const GalleryThemeItem& item, ThemeSettingsHost& host);
  void rename(const GalleryThemeItem& item, const std::string& newName);
  // Asks for a destination through the dialogs, then exports.
  void exportTheme(const GalleryThemeItem& item);
  void exportTheme(const GalleryThemeItem& item, const std::filesystem::path& destination);

  // ---- importing
  void chooseAndImport(bool applyAfter, ThemeSettingsHost& host);
  // applySingle has an effect only if exactly one ZIP remains after other files are dropped.
  void importArchives(const std::vector<std::filesystem::path>& urls, bool applySingle,
                      ThemeSettingsHost& host);
  void importArchive(const std::filesystem::path& url, std::optional<std::string> customName,
                     bool applyAfter, ThemeSettingsHost& host);

  // ---- gallery packages and the default theme
  std::optional<GalleryThemeItem> localItem(const GalleryCatalog::Theme& theme, bool compute);
  static GalleryThemeItem installGalleryPackage(const std::filesystem::path& zip,
                                                const GalleryCatalog::Theme& theme,
                                                const std::filesystem::path& root,
                                                const std::optional<GalleryThemeItem>& existing);
  // Calls `done` on the main thread with the installed item, or none.
  void installOnline(const GalleryCatalog::Theme& theme, GalleryDownloader download,
                     std::function<void(std::optional<GalleryThemeItem>)> done = {});
  // The resources "cream-studio.zip" and "cream-studio.json" live in `resources`.
  void installDefaultThemeIfPending(ThemeSettingsHost& host, const std::filesystem::path& resources);
  // While this is true refresh() doesn't sweep unfinished folders.
  bool defaultInstallRunning() const { return defaultInstallRunning_; }

  // ---- cards
  static VerifyOutcome verify(const GalleryThemeItem& item, bool cacheOnly);
  static std::map<std::string, std::string> fileStamps(const std::filesystem::path& folder);
  static std::optional<GalleryPreviewMedia> thumbnails(const GalleryThemeItem& item, bool cacheOnly);
  // Runs `work` over the items on the pool, at most four at once; `done` gets the results in
  // item order on the main thread.
  template <class R>
  void runConcurrently(const std::vector<GalleryThemeItem>& items, int priority,
                       std::function<R(const GalleryThemeItem&)> work,
                       std::function<void(std::vector<R>)> done);
  void prepareCards(const std::vector<GalleryThemeItem>& items, std::function<void()> done = {});
  void prepareVerification(std::function<void()> done = {});
  void warmUp(const std::map<std::string, GalleryDate>& changedSince);
  bool loadCachedCard(const GalleryThemeItem& item);
  bool isPrepared(const std::string& id) const;
  GalleryPreviewMedia preview(const GalleryThemeItem& item);
  bool isVerifiedOfficial(const GalleryThemeItem& item);
  std::string displayAuthor(const GalleryThemeItem& item) const;

  // The cache accessors hand out mutable references keyed by theme id. refresh() drops entries of
  // unlisted themes from the first two caches, so don't hold on to an element across it.
  std::map<std::string, GalleryPreviewMedia>& previewCache() { return previewCache_; }
  std::map<std::string, bool>& verifiedCache() { return verifiedCache_; }
  std::map<std::string, std::string>& digestCache() { return digestCache_; }
  // Counts batches of runConcurrently() and not their single items.
  int cardJobsRunning() const { return cardJobs_; }

  static constexpr const char* kOfficialAuthor = "morveth";

 signals:
  void changed(const QString& property);

 private:
  struct Outcome {
    std::string error;  // empty on success
  };
  // Shows a text both in the store's toast and in the application's. With progress set, it stays
  // until the next toast.
  void announce(const std::string& text, ToastStyle style, bool progress);
  void setToast(std::optional<std::string> text);
  void scheduleToastDismiss();
  void saveOrder(const std::vector<std::string>& ids);
  void beginJob();
  void endJob();
  bool isFree(const ThemeSettingsHost& host) const;
  void setThemeBusy(ThemeSettingsHost& host, bool busy);
  // With digestToo false the entry in digestCache_ survives.
  void forget(const std::string& id, bool digestToo);
  void adopt(const GalleryThemeMeta& meta, const GalleryThemeItem& item);
  // Runs `work` on the pool; `done` runs on the main loop while the store lives.
  void background(int priority, std::function<void()> work, std::function<void()> done);
  // Listeners compare these names as text. The store uses "items", "busy", "toast" and
  // "activeThemeId", so renaming one means changing its listeners too.
  void publish(const char* name) { emit changed(QString::fromLatin1(name)); }

  std::filesystem::path userDataDir_;
  ToastSink appToast_;
  ThemeDialogs dialogs_;
  std::vector<GalleryThemeItem> items_;
  int runningJobs_ = 0;
  std::optional<std::string> toast_;
  // Applies to the next toast only; scheduleToastDismiss() clears it again.
  bool toastIsProgress_ = false;
  // Raised with each toast change, so a timer can tell whether its toast is still the latest.
  uint64_t toastGeneration_ = 0;
  std::optional<std::string> activeThemeId_;
  // The value that apply() last put in place, or else the first one reported to
  // appearanceChanged(). Empty until one of these happens.
  std::optional<nlohmann::json> appliedAppearance_;
  std::map<std::string, GalleryPreviewMedia> previewCache_;
  // A missing entry means no result yet, which the official filter treats like false.
  std::map<std::string, bool> verifiedCache_;
  std::map<std::string, std::string> digestCache_;
  std::vector<std::string> displaySlots_;
  // Ids of themes whose folder a worker is replacing or reading. Each set blocks the other
  // operation on the same theme, so an export doesn't mix old and new files.
  std::set<std::string> overwriting_, exporting_;
  bool defaultInstallRunning_ = false;
  int cardJobs_ = 0;
  // Shared with the workers, so the tracker still exists while a worker returns from end(), even
  // if the store has stopped waiting and is gone.
  std::shared_ptr<JobTracker> jobs_ = std::make_shared<JobTracker>();
};

// Starts up to four tasks, and each finished one starts the next. With six items, 0 to 3 start at
// once, the first to finish brings in 4 and the next one 5. Results may come in a different order,
// but each goes to the slot of its item.
template <class R>
void ThemeLibraryStore::runConcurrently(const std::vector<GalleryThemeItem>& items, int priority,
                                        std::function<R(const GalleryThemeItem&)> work,
                                        std::function<void(std::vector<R>)> done) {
  struct State {
    std::vector<GalleryThemeItem> items;
    // Optional, so R needs no default constructor and a slot can stay empty until its result
    // arrives.
    std::vector<std::optional<R>> filled;
    // next and running change only on the main loop, in start and in the posted callbacks, and
    // therefore need no lock.
    size_t next = 0;
    int running = 0;
    std::function<R(const GalleryThemeItem&)> work;
    std::function<void(std::vector<R>)> done;
  };
  auto state = std::make_shared<State>();
  state->items = items;
  state->filled.resize(items.size());
  state->work = std::move(work);
  state->done = std::move(done);
  // With no items done is called at once, before this function returns, and cardJobs_ isn't
  // touched. done must be callable here too.
  if (items.empty()) {
    state->done({});
    return;
  }
  ++cardJobs_;
  QPointer<ThemeLibraryStore> self(this);
  // The function holds a pointer to itself, which keeps it alive between tasks after this call has
  // returned. The last callback has to empty it, or it would never be freed.
  auto start = std::make_shared<std::function<void()>>();
  *start = [self, state, priority, start] {
    size_t index = state->next++;
    ++state->running;
    GalleryThemeItem item = state->items[index];
    std::shared_ptr<JobTracker> jobs = self ? self->jobs_ : nullptr;
    if (jobs) jobs->begin();
    QThreadPool::globalInstance()->start(
        [self, state, start, index, item, jobs] {
          // Reports the end when the task's scope closes, which is after the result has been
          // posted.
          struct End {
            std::shared_ptr<JobTracker> jobs;
            ~End() {
              if (jobs) jobs->end();
            }
          } end{jobs};
          auto value = std::make_shared<R>(state->work(item));
          platform::main_loop().post([self, state, start, index, value] {
            state->filled[index] = std::move(*value);
            --state->running;
            if (state->next < state->items.size()) (*start)();
            // True once, for the last result: while items are left, the start just above has
            // already raised running again.
            if (state->running == 0 && state->next == state->items.size()) {
              std::vector<R> results;
              results.reserve(state->filled.size());
              for (auto& s : state->filled) results.push_back(std::move(*s));
              *start = nullptr;  // breaks the cycle
              // If the store is gone the results are dropped and done is never called, so done may
              // rely on the store.
              if (self) {
                --self->cardJobs_;
                state->done(std::move(results));
              }
            }
          });
        },
        priority);
  };
  // Two items start two tasks. Since a finished task starts at most one more, no more than four of
  // a batch run at a time.
  for (size_t i = 0; i < std::min<size_t>(items.size(), 4); ++i) (*start)();
}

}  // namespace zavo::settings
