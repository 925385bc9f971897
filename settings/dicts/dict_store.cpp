/*
 * Keeps the user's dictionary list, applies changes through the core calls, previews and commits
 * imports, pages through readings under review and follows the build after a change. Reads such as
 * refresh and loadReview call the core directly and block the caller; mutate queues a change on
 * the serial worker, and previewFile takes a thread of its own. Both bring results back by posting
 * to the main loop, where a weak handle shows whether the store still exists before members are
 * touched. Generation counters make superseded previews and build watches drop out by themselves.
 */
#include "settings/dicts/dict_store.h"

#include <time.h>

#include <algorithm>
#include <thread>

#include "platform/runtime/loop.h"
#include "settings/dicts/http_network.h"
#include "platform/runtime/serial_queue.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings::dicts {
namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;

namespace {

// With the interval below, a watch gives up after about three minutes: 180 polls, spaced at least
// 1000 ms apart.
constexpr int kMaxPolls = 180;
constexpr Millis kPollInterval{1000};
constexpr int32_t kReviewPage = 100;

// Whole milliseconds, rounded down: 5 s and 250,999,999 ns give 5250. The seconds are widened to
// 64 bits before the multiplication, so a narrower time_t cannot overflow it.
Millis bootTime() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return Millis(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000);
}

}  // namespace

// The service defaults are filled in before refresh, which calls the core at once and blocks until
// the list is read. Without a shared folder the store can still list dictionaries, but update,
// previewFile, commitPreview and setReading turn back early.
DictStore::DictStore(fs::path userDataDir, std::optional<fs::path> sharedDataDir,
                     DictStoreServices services)
    : userDataDir_(std::move(userDataDir)),
      sharedDataDir_(std::move(sharedDataDir)),
      services_(std::move(services)),
      worker_(std::make_unique<platform::SerialQueue>("zavo.dicts")),
      self_(std::make_shared<DictStore*>(this)) {
  if (!services_.core) services_.core = DictCoreCalls::standard();
  if (!services_.network) services_.network = HttpDictNetwork::standard();
  if (!services_.clock) services_.clock = bootTime;
  if (!services_.unixTime) services_.unixTime = [] { return static_cast<int64_t>(::time(nullptr)); };
  loadAddons();
  refresh();
}

// Clearing the handle first means that a result arriving later finds no store and is dropped.
// Detached preview threads hold copies and the weak handle, so they may outlive the store.
DictStore::~DictStore() {
  *self_ = nullptr;
  worker_.reset();  // lets a change in progress finish
}

Millis DictStore::now() const { return services_.clock(); }

// Build and pack state exist twice: here, and in the base class in its own record types. For these
// three names the current value is converted and handed to the base setter, and the plain signal
// at the end is skipped. An empty optional is passed on as empty.
void DictStore::publish(const char* name) {
  std::string what = name;
  if (what == "build") {
    setBuilding(isBuilding(), buildNeedsAttention());  // announces
    return;
  }
  if (what == "packStatus") {
    std::optional<settings::PackStatus> shown;
    if (packStatus_) shown = settings::PackStatus{packStatus_->pack, packStatus_->commit, packStatus_->bundled_commit, packStatus_->downloaded};
    setPackStatus(std::move(shown));
    return;
  }
  if (what == "packUpdate") {
    std::optional<settings::PackUpdate> shown;
    if (packUpdate_) shown = settings::PackUpdate{packUpdate_->id, packUpdate_->repo, packUpdate_->commit, packUpdate_->url, packUpdate_->sha256, packUpdate_->size};
    setPackUpdate(std::move(shown));
    return;
  }
  emit changed();
}

// Text that is not valid UTF-8 gets a replacement character instead of making dump throw. Anything
// but an object, null included, becomes an empty patch.
std::string DictStore::json(const nlohmann::json& fields) {
  // nlohmann's objects keep their keys sorted.
  if (!fields.is_object()) return "{}";
  return fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Runs a core call on the calling thread. Success needs both status 0 and a reply that decodes;
// otherwise error_ is set and nothing is returned, so callers keep the state they had. Success
// does not clear an earlier error_.
template <typename T>
std::optional<T> DictStore::call(const Body& body,
                                 std::optional<T> (*decode)(const std::string&)) {
  std::error_code ec;
  fs::create_directories(userDataDir_, ec);
  const std::string user = userDataDir_.string();
  CoreReply r = runCore(*services_.core, [&](char** out) { return body(user.c_str(), out); });
  if (r.status == 0)
    if (auto value = decode(r.text)) return value;
  set(error_, std::optional<std::string>(failure(r.status, r.text, "读取词库状态失败")), "error");
  return std::nullopt;
}

void DictStore::mutate(Body body, std::function<void(bool, const CoreReply&)> then) {
  // A count rather than a flag: with two changes queued it goes 2, 1, 0, and changing() stays true
  // until the last one has reported back.
  ++changing_;
  publish("changing");
  auto core = services_.core;
  std::weak_ptr<DictStore*> weak = self_;
  const std::string user = userDataDir_.string();
  worker_->async([core, body = std::move(body), then = std::move(then), weak, user] {
    CoreReply r = runCore(*core, [&](char** out) { return body(user.c_str(), out); });
    platform::main_loop().post([weak, r = std::move(r), then] {
      auto self = weak.lock();
      // Completion handlers rely on this check: `then` is not called once the store is gone, so it
      // may capture `this`.
      if (!self || !*self) return;
      DictStore& s = **self;
      --s.changing_;
      s.publish("changing");
      if (r.status != 0) {
        s.set(s.error_, std::optional<std::string>(failure(r.status, r.text, "操作失败")), "error");
        s.refresh();
        if (then) then(false, r);
        return;
      }
      // Cleared before the refresh, so that a failure to reload the list stays visible. `then`
      // comes last and sees the reloaded list.
      s.set(s.error_, std::optional<std::string>(), "error");
      s.refresh();
      if (s.notifiesInputMethod_) {
        Notifications::post(SettingsBridge::deployNotification);
        s.watchBuild();
      }
      if (then) then(true, r);
    });
  });
}

// ---- list and changes

void DictStore::refresh() {
  auto core = services_.core;
  auto list = call<ListResult>([core](const char* user, char** out) { return core->list(user, out); },
                               decodeList);
  // On failure the last known list and build stay in place.
  if (!list) return;
  // The store shows the list in the opposite order to the core's: a, b, c becomes c, b, a.
  std::reverse(list->dicts.begin(), list->dicts.end());
  set(dicts_, std::move(list->dicts), "dicts");
  set(build_, std::optional<Build>(std::move(list->build)), "build");
}

// Enabling, renaming, changing the mode and removing all end here as a JSON patch for the
// dictionary's id. Without a shared folder nothing is sent and no error is set.
void DictStore::update(const Dict& dict, const nlohmann::json& fields) {
  if (!sharedDataDir_) return;
  auto core = services_.core;
  std::string shared = sharedDataDir_->string(), id = dict.id, patch = json(fields);
  mutate([core, shared, id, patch](const char* user, char** out) {
    return core->update(user, shared.c_str(), id.c_str(), patch.c_str(), out);
  });
}

void DictStore::setEnabled(const Dict& dict, bool enabled) { update(dict, {{"enabled", enabled}}); }
void DictStore::setMode(const Dict& dict, const std::string& mode) { update(dict, {{"mode", mode}}); }
void DictStore::rename(const Dict& dict, const std::string& name) { update(dict, {{"name", name}}); }
void DictStore::remove(const Dict& dict) { update(dict, {{"delete", true}}); }

// Whatever shares no id with an add-on of the catalog counts as imported; with an empty catalog
// that is the whole list.
std::vector<Dict> DictStore::imported() const {
  std::vector<Dict> out;
  for (const auto& d : dicts_) {
    bool addon = std::any_of(addons_.begin(), addons_.end(),
                             [&](const Addon& a) { return a.id == d.id; });
    if (!addon) out.push_back(d);
  }
  return out;
}

// ---- build watch

bool DictStore::isBuilding() const { return build_ && build_->state == "building"; }

// Plain waiting needs no attention, but waiting after a failed run does.
bool DictStore::buildNeedsAttention() const {
  if (!build_) return false;
  return !build_->compose_error.empty() || build_->state == "building" ||
         (build_->state == "waiting" && build_->last == "failed");
}

// The first matching case wins, so a compose error hides whatever the state says. Codes that
// describe does not know are shown raw.
std::optional<std::string> DictStore::buildSummary() const {
  if (!build_) return std::nullopt;
  const Build& b = *build_;
  if (!b.compose_error.empty())
    return "合并词库失败：" + describe(b.compose_error).value_or(b.compose_error);
  if (b.state == "building") return std::string("输入法正在编译词库…");
  if (b.state == "waiting") {
    if (b.last == "failed")
      return "编译失败（" + describe(b.message).value_or(b.message) + "），仍在使用原有词库。";
    return std::string("已保存，切换到 Zavo 输入时生效。");
  }
  // The user count wins whenever the core reports it, even as 0: with 0 user entries and 5000
  // active ones there is no summary.
  int64_t n = b.active_user_entries.value_or(b.active_entries);
  if (n < 1) return std::nullopt;
  return "词库已生效 · 有效附加词条 " + groupedNumber(n) + " 条";
}

// Raising the generation retires a running watch at its next timer, so repeated changes restart
// the poll count at 0 instead of adding watches. The first poll comes one interval from now.
void DictStore::watchBuild() {
  uint64_t generation = ++watchGeneration_;  // a running watch sees it and stops
  watchRunning_ = true;
  pollBuild(generation, 0, now() + kPollInterval);
}

// One step of the watch: arms a timer for the time left, refreshes, then arms the next step.
// `count` is the number of polls already done. A timer that fires 60 ms early is armed again with
// the same deadline and count, so it uses up no poll.
void DictStore::pollBuild(uint64_t generation, int count, Millis deadline) {
  std::weak_ptr<DictStore*> weak = self_;
  Millis wait = std::max(Millis(0), deadline - now());
  platform::main_loop().post_after(wait, [weak, generation, count, deadline] {
    auto self = weak.lock();
    if (!self || !*self) return;
    DictStore& s = **self;
    if (generation != s.watchGeneration_) return;
    // The loop's timer may not count sleep; the deadline does.
    if (s.now() < deadline) {
      s.pollBuild(generation, count, deadline);
      return;
    }
    s.refresh();
    int done = count + 1;
    // Waiting without a failure is no outcome yet, as the saved change has still to take effect;
    // polling goes on.
    bool outcome = s.build_ && (s.build_->state == "ok" ||
                                (s.build_->state == "waiting" && s.build_->last == "failed"));
    if (outcome || done >= kMaxPolls) {
      s.watchRunning_ = false;
      return;
    }
    s.pollBuild(generation, done, s.now() + kPollInterval);
  });
}

// ---- import

CoreReply DictStore::runPreview(const DictCoreCalls& core, const std::string& user,
                                const std::string& shared, const std::string& path) {
  // Works from its arguments alone, because previewFile runs it off the main thread, where the
  // store's members must not be read.
  return runCore(core, [&](char** out) {
    return core.preview(user.c_str(), shared.c_str(), path.c_str(), out);
  });
}

// Runs outside the worker queue, so a long preview does not hold up changes. A failed one sets
// error_ and leaves the previous preview_ in place.
void DictStore::previewFile(const fs::path& file) {
  if (!sharedDataDir_) {
    set(error_, std::optional<std::string>("找不到 Zavo 内置词库，请先安装 Zavo 输入法。"), "error");
    return;
  }
  std::string user = userDataDir_.string(), shared = sharedDataDir_->string(), path = file.string();
  set(busy_, true, "busy");
  set(error_, std::optional<std::string>(), "error");
  set(previewFileName_, file.filename().string(), "previewFileName");
  // Only the newest preview may land: an older, slower one is dropped when it ends.
  uint64_t generation = ++previewGeneration_;
  auto core = services_.core;
  std::weak_ptr<DictStore*> weak = self_;
  std::thread([core, user, shared, path, weak, generation] {
    CoreReply r = runPreview(*core, user, shared, path);
    platform::main_loop().post([weak, r = std::move(r), generation] {
      auto self = weak.lock();
      if (!self || !*self) return;
      DictStore& s = **self;
      // A superseded result must not clear busy_, since the newer preview is still running. If
      // file B is opened after file A, A comes back with generation 1 against 2 and changes
      // nothing.
      if (generation != s.previewGeneration_) return;
      s.set(s.busy_, false, "busy");
      if (r.status == 0)
        if (auto p = decodePreview(r.text)) {
          s.set(s.preview_, std::optional<Preview>(std::move(*p)), "preview");
          return;
        }
      s.set(s.error_, std::optional<std::string>(failure(r.status, r.text, "无法读取这个文件")),
            "error");
    });
  }).detach();
}

void DictStore::setPreview(std::optional<Preview> preview) { set(preview_, std::move(preview), "preview"); }

void DictStore::commitPreview(const std::string& name, const std::string& mode,
                              const std::string& pending) {
  if (!preview_ || !sharedDataDir_) return;
  // The core is given two choices for pending entries. "review" goes out as "skip", and the review
  // is opened here once the commit has succeeded.
  nlohmann::json request = {{"name", name},
                            {"mode", mode},
                            {"enabled", true},
                            {"pending", pending == "include" ? "include" : "skip"}};
  auto core = services_.core;
  std::string shared = sharedDataDir_->string(), token = preview_->token, options = json(request);
  std::string token0 = token;
  mutate(
      [core, shared, token, options](const char* user, char** out) {
        return core->commit(user, shared.c_str(), token.c_str(), options.c_str(), out);
      },
      [this, pending, token0](bool ok, const CoreReply& r) {
        if (!ok) return;
        // A preview that replaced this one during the commit has another token and is kept.
        if (preview_ && preview_->token == token0) set(preview_, std::optional<Preview>(), "preview");
        auto created = decodeCommitDict(r.text);
        if (pending != "review" || !created) return;
        // mutate has refreshed dicts_ by now, so the new dictionary can be found by its id. If
        // that refresh failed, it is not found and no review opens.
        for (const auto& d : dicts_)
          if (d.id == created->id) {
            startReview(d);
            return;
          }
      });
}

// ---- reading review

void DictStore::startReview(const Dict& dict) {
  set(reviewing_, std::optional<Dict>(dict), "reviewing");
  reviewEdited_ = false;
  // reviewing_ must be set by now, as the load returns at once without it.
  loadReview("", false);
}

void DictStore::loadReview(const std::string& query, bool append) {
  if (!reviewing_) return;
  // Appending continues from the number of entries held: 100 after one full page, or 99 if
  // setReading has since taken one out.
  int32_t offset = append ? static_cast<int32_t>(reviewEntries_.size()) : 0;
  std::string q = trimSpaces(query), id = reviewing_->id;
  auto core = services_.core;
  auto page = call<EntriesResult>(
      [core, id, q, offset](const char* user, char** out) {
        return core->entries(user, id.c_str(), "low", q.c_str(), offset, kReviewPage, out);
      },
      decodeEntries);
  if (!page) return;
  std::vector<Entry> entries = append ? reviewEntries_ : std::vector<Entry>();
  entries.insert(entries.end(), page->entries.begin(), page->entries.end());
  set(reviewEntries_, std::move(entries), "reviewEntries");
  set(reviewMatched_, page->matched, "reviewMatched");
}

// Saves one reading on the calling thread, without mutate's refresh, notification and build watch.
// reviewEdited_ records that finishReview still has to bring these about.
bool DictStore::setReading(const Entry& entry, const std::string& reading) {
  if (!reviewing_ || !sharedDataDir_) return false;
  std::string user = userDataDir_.string(), shared = sharedDataDir_->string();
  auto& core = *services_.core;
  CoreReply r = runCore(core, [&](char** out) {
    return core.setReading(user.c_str(), shared.c_str(), reviewing_->id.c_str(),
                           entry.word.c_str(), entry.reading.c_str(), reading.c_str(), out);
  });
  if (r.status != 0) {
    set(error_, std::optional<std::string>(failure(r.status, r.text, "读音修改失败")), "error");
    return false;
  }
  set(error_, std::optional<std::string>(), "error");
  reviewEdited_ = true;
  // `entry` may refer into reviewEntries_, so the new list is built aside and replaces the old one
  // after the last use of `entry`.
  std::vector<Entry> left;
  for (const auto& e : reviewEntries_)
    if (e.id() != entry.id()) left.push_back(e);
  set(reviewEntries_, std::move(left), "reviewEntries");
  set(reviewMatched_, std::max<int64_t>(0, reviewMatched_ - 1), "reviewMatched");
  return true;
}

// The review closes first, so it ends even when there is no shared folder and no update goes out.
void DictStore::acceptAllPending(const Dict& dict) {
  set(reviewing_, std::optional<Dict>(), "reviewing");
  set(reviewEntries_, std::vector<Entry>(), "reviewEntries");
  if (!sharedDataDir_) return;
  update(dict, {{"pending", "include"}});
}

void DictStore::finishReview() {
  if (!reviewing_) return;
  // Copied out because the next step empties reviewing_.
  Dict dict = *reviewing_;
  set(reviewing_, std::optional<Dict>(), "reviewing");
  set(reviewEntries_, std::vector<Entry>(), "reviewEntries");
  set(reviewMatched_, int64_t(0), "reviewMatched");
  if (!reviewEdited_) {
    refresh();
    return;
  }
  if (!sharedDataDir_) return;
  // The empty patch names no field to change but still goes through mutate, so readings saved one
  // by one share a single refresh and build watch.
  update(dict, nlohmann::json::object());
}

}  // namespace zavo::settings::dicts
