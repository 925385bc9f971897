/*
 * Keeps the sync page's picture of the input method current by polling it and applying each
 * answer. A tick or a user action goes through send(), which runs one blocking exchange on a
 * detached thread; the answer returns through the mailbox to the main loop, where apply() sorts
 * out failures and parse() replaces the published fields. Replies to actions take the same path as
 * polled states. Timers and workers hold shared handles instead of the store, so one that finishes
 * late finds a null pointer and stops.
 */
#include "settings/sync/sync_store.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include <QCoreApplication>

#include "platform/runtime/loop.h"
#include "settings/store/services.h"

namespace zavo::settings {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing key and a value of another type both read as empty, so a malformed record cannot throw
// here.
std::string text(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const json& o, const char* key, bool fallback) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

const json* member(const json& o, const char* key, json::value_t type) {
  auto it = o.find(key);
  if (it == o.end() || it->type() != type) return nullptr;
  return &*it;
}

// Floats are accepted and cut to whole numbers, 7.0 to 7. A notice without a number has no place
// in the order and is skipped by the caller.
std::optional<int64_t> seqOf(const json& notice) {
  if (!notice.is_object()) return std::nullopt;
  auto it = notice.find("seq");
  if (it == notice.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
  if (it->is_number_unsigned()) return static_cast<int64_t>(it->get<uint64_t>());
  return it->get<int64_t>();
}

}  // namespace

// Shared by the store and its workers, so it lives until the last of them lets go. Workers read
// `loop` and need the lock; `store` is read and cleared on the main thread and needs none.
struct SyncStore::Mailbox {
  std::mutex mutex;
  platform::Loop* loop = nullptr;  // guarded by mutex
  SyncStore* store = nullptr;      // main thread only
};

SyncPeer SyncPeer::read(const json& o) {
  SyncPeer p;
  if (!o.is_object()) return p;
  p.id = text(o, "id");
  p.name = text(o, "name");
  p.platform = text(o, "platform");
  // The sync options count as on when the record leaves them out; only an explicit false turns one
  // off.
  p.userdb = flag(o, "userdb", true);
  p.cold = flag(o, "cold", true);
  p.recent = flag(o, "recent", true);
  p.mapping = flag(o, "mapping", true);
  p.host = text(o, "role") == "host";
  p.config = flag(o, "config", true);
  auto last = o.find("last_ms");
  p.lastMs = last != o.end() && last->is_number() ? last->get<double>() : 0;
  p.lastOk = flag(o, "last_ok", false);
  p.lastError = text(o, "last_error");
  p.addr = text(o, "addr");
  return p;
}

SyncNearby SyncNearby::read(const json& o) {
  if (!o.is_object()) return {};
  return {text(o, "id"), text(o, "name"), text(o, "platform")};
}

SyncPrompt SyncPrompt::read(const json& o) {
  SyncPrompt p;
  p.peer = text(o, "peer");
  p.name = text(o, "name");
  p.code = text(o, "code");
  p.warning = text(o, "warning");
  p.host = text(o, "role") == "host";
  return p;
}

SyncStore::SyncStore(fs::path userDataDir, Transport transport, AppToast* toasts)
    : userDataDir_(std::move(userDataDir)),
      transport_(std::move(transport)),
      toasts_(toasts ? toasts : &AppToast::shared()),
      self_(std::make_shared<SyncStore*>(this)),
      mailbox_(std::make_shared<Mailbox>()) {
  if (!transport_) transport_ = &UserDictControlIPC::send;
  mailbox_->loop = &platform::main_loop();
  mailbox_->store = this;
  // The window may outlive the loop at exit; answers after that have nowhere to go.
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, [mailbox = mailbox_] {
      mailbox->store = nullptr;
      std::lock_guard lock(mailbox->mutex);
      mailbox->loop = nullptr;
    });
  }
}

// Cuts both ways back into the store: `self_` for a timer still pending, the mailbox for answers
// still on their way. Workers are not waited for.
SyncStore::~SyncStore() {
  *self_ = nullptr;
  mailbox_->store = nullptr;
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->loop = nullptr;
}

SyncStore::Request SyncStore::request(const std::string& action) {
  Request r;
  r.action = action;
  return r;
}

void SyncStore::setNearbyOn(bool on) { set(nearbyOn_, on); }
void SyncStore::setSearching(bool on) { set(searching_, on); }

void SyncStore::appear() {
  set(searching_, true);
  send(request("sync.discover"));
  stopPolling();
  schedule(kFastPollMs);
}

// Zero matches no pending firing, since schedule() counts up from 1, so whatever is queued does
// nothing when it comes due.
void SyncStore::stopPolling() { timerGeneration_ = 0; }

// Every call replaces the pending firing: that is how a tick or syncNow moves the next one.
void SyncStore::schedule(int delayMs) {
  // The counter is kept apart from the active number because stopPolling() resets the latter. Stop
  // after 5 and start again, and the new timer is 6; the old firing still carries 5 and is
  // dropped.
  uint64_t generation = ++timerCounter_;
  timerGeneration_ = generation;
  std::weak_ptr<SyncStore*> weak = self_;
  platform::main_loop().post_after(platform::Millis(delayMs), [weak, generation] {
    auto self = weak.lock();
    if (!self || !*self || (*self)->timerGeneration_ != generation) return;
    (*self)->tick();
  });
}

void SyncStore::tick() {
  schedule(kFastPollMs);  // the timer repeats at the fast interval
  send(request("sync.state"));
  // Nothing is syncing, so the 200 ms firing set above is replaced by one in 1000 ms. During a
  // sync the fast one stands and progress stays fresh.
  if (busy_.empty() && hasTimer()) schedule(kIdlePollMs);
}

void SyncStore::send(const Request& request) {
  const bool isState = request.action == "sync.state";
  if (isState) {
    // One state request at a time: an exchange may take seconds while ticks come every 200 ms, and
    // threads would pile up. Other actions are never held back.
    if (inFlight_) return;
    inFlight_ = true;
  }
  // The worker gets copies of what it needs and no pointer to the store, which may be destroyed
  // while the exchange blocks.
  std::thread([mailbox = mailbox_, request, dir = userDataDir_, transport = transport_, isState] {
    Result result = transport(request, dir, kTimeoutSeconds);
    // Held through the post: the destructor clears `loop` under the same lock, so it cannot vanish
    // between the check and its use.
    std::lock_guard lock(mailbox->mutex);
    if (!mailbox->loop) return;  // the store is gone
    mailbox->loop->post([mailbox, result = std::move(result), isState] {
      SyncStore* store = mailbox->store;
      // The store may have gone after the answer was posted, so it is looked up again here on the
      // main thread.
      if (!store) return;
      // Cleared for failed exchanges too, or one time-out would end the polling for good.
      if (isState) store->inFlight_ = false;
      store->apply(result);
    });
  }).detach();
}

// The prompt is cleared before the request goes out, so it is answered once: a second call, such
// as from the sheet closing, finds none and returns.
void SyncStore::confirm(bool accept) {
  if (!prompt_) return;
  SyncPrompt cleared = *prompt_;
  set(prompt_, std::optional<SyncPrompt>());
  Request r = request("sync.confirm");
  r.peer = cleared.peer;
  r.accept = accept;
  send(r);
}

// Marks the peer busy before the service has heard of it, so the page shows progress at once. The
// next state answer replaces both fields with the service's own view.
void SyncStore::syncNow(const SyncPeer& peer) {
  auto busy = busy_;
  busy.insert(peer.id);
  set(busy_, std::move(busy));
  auto progress = progress_;
  progress[peer.id] = "connect";
  set(progress_, std::move(progress));
  // Brings the next poll forward from the idle interval. With polling stopped, no timer is
  // started.
  if (hasTimer()) schedule(kFastPollMs);
  Request r = request("sync.now");
  r.peer = peer.id;
  send(r);
}

void SyncStore::setPeer(const SyncPeer& peer, const std::map<std::string, json>& changes) {
  std::string prefs;
  try {
    json object = json::object();
    for (const auto& [key, value] : changes) object[key] = value;
    // Only the changed keys are sent. dump() throws on text that is not valid UTF-8, and the
    // request then carries an empty object.
    prefs = object.dump();
  } catch (const json::exception&) {
    prefs = "{}";
  }
  Request r = request("sync.set_peer");
  r.peer = peer.id;
  r.prefs = prefs;
  send(r);
}

bool SyncStore::isNear(const SyncPeer& peer) const {
  return std::any_of(nearby_.begin(), nearby_.end(),
                     [&](const SyncNearby& n) { return n.id == peer.id; });
}

std::string SyncStore::progressText(const std::string& peerID) const {
  auto it = progress_.find(peerID);
  if (it != progress_.end()) {
    if (it->second == "connect") return "正在连接…";
    if (it->second == "prepare") return "正在准备数据…";
    if (it->second == "transfer") return "正在传输…";
    if (it->second == "merge") return "正在合并数据…";
    if (it->second == "wait") return "等待对方完成…";
  }
  return "正在同步…";
}

void SyncStore::apply(const Result& result) {
  // No answer at all: the page goes unavailable, but the last known lists stay in place.
  if (!result.response) {
    set(available_, false);
    set(error_, std::optional<std::string>(
                    result.error ? result.error->description()
                                 : UserDictControlIPC::ClientError::unavailable().description()));
    return;
  }
  // Parsed without exceptions; text that is not a JSON object becomes an empty one, so the reads
  // below find no keys instead of failing.
  json object = json::parse(result.response->json, nullptr, false);
  if (object.is_discarded() || !object.is_object()) object = json::object();
  int32_t status = result.response->status;
  if (status == 0) {
    set(available_, true);
    set(error_, std::optional<std::string>());
    parse(object);
    return;
  }
  // Other nonzero codes leave availability as it was. A toast appears only while the page is
  // available, because an unavailable page shows the error in its body.
  if (status == 3) set(available_, false);
  std::string message = text(object, "error");
  set(error_, object.contains("error") && object["error"].is_string()
                  ? std::optional<std::string>(message)
                  : std::nullopt);
  if (available_ && error_) toasts_->show(*error_, AppToast::Style::error);
}

// Each answer is taken as the whole state: a list or flag it leaves out becomes empty or false,
// not unchanged.
void SyncStore::parse(const json& state) {
  set(myName_, text(state, "name"));
  std::vector<SyncPeer> peers;
  if (auto* list = member(state, "peers", json::value_t::array)) {
    for (const auto& record : *list) {
      if (record.is_object()) peers.push_back(SyncPeer::read(record));
    }
  }
  set(peers_, std::move(peers));

  std::vector<SyncNearby> nearby;
  if (auto* list = member(state, "nearby", json::value_t::array)) {
    for (const auto& record : *list) {
      if (record.is_object()) nearby.push_back(SyncNearby::read(record));
    }
  }
  // Byte order of UTF-8 is code point order.
  std::stable_sort(nearby.begin(), nearby.end(),
                   [](const SyncNearby& a, const SyncNearby& b) { return a.name < b.name; });
  set(nearby_, std::move(nearby));

  std::set<std::string> busy;
  if (auto* list = member(state, "busy", json::value_t::array)) {
    for (const auto& id : *list) {
      if (id.is_string()) busy.insert(id.get<std::string>());
    }
  }
  set(busy_, std::move(busy));
  std::map<std::string, std::string> progress;
  if (auto* map = member(state, "progress", json::value_t::object)) {
    for (auto it = map->begin(); it != map->end(); ++it) {
      if (it->is_string()) progress[it.key()] = it->get<std::string>();
    }
  }
  set(progress_, std::move(progress));
  set(pairing_, flag(state, "pairing", false));
  set(searching_, flag(state, "searching", false));
  set(nearbyOn_, flag(state, "nearby_on", false));

  if (auto* p = member(state, "prompt", json::value_t::object)) {
    SyncPrompt next = SyncPrompt::read(*p);
    // An equal prompt is not assigned again, so repeated polls raise no change for it.
    if (!prompt_ || !(*prompt_ == next)) set(prompt_, std::optional<SyncPrompt>(next));
  } else if (prompt_) {
    set(prompt_, std::optional<SyncPrompt>());
  }
  showNotices(state);
}

// Shows at most one toast per state, for the newest notice. If the first state holds 3 and 7, 7 is
// remembered in silence; if the next holds 8 and 9, only 9 is shown and 8 is passed over.
void SyncStore::showNotices(const json& state) {
  static const json empty = json::array();
  const json* notices = member(state, "notices", json::value_t::array);
  if (!notices) notices = &empty;
  int64_t newest = 0;
  bool any = false;
  for (const auto& n : *notices) {
    if (auto seq = seqOf(n)) {
      newest = any ? std::max(newest, *seq) : *seq;
      any = true;
    }
  }
  if (!any) newest = 0;
  // -1 means no state has been read yet. A first state without notices sets 0, so a later notice
  // numbered 1 is shown.
  if (lastSeq_ < 0) {
    lastSeq_ = newest;  // notices older than the page are never shown
    return;
  }
  for (const auto& n : *notices) {
    auto seq = seqOf(n);
    if (!seq || *seq != newest) continue;
    if (lastSeq_ >= newest) return;
    lastSeq_ = newest;
    const std::string noticeText = text(n, "text");
    // Tested before `ok`: a pairing notice is reported as a failure whatever that flag says.
    if (flag(n, "pair", false)) {
      toasts_->show("配对没有完成：" + noticeText, AppToast::Style::error);
    } else if (flag(n, "ok", false)) {
      toasts_->show(noticeText.empty() ? "同步完成" : noticeText, AppToast::Style::success);
    } else {
      toasts_->show("同步失败：" + noticeText, AppToast::Style::error);
    }
    return;
  }
}

}  // namespace zavo::settings
