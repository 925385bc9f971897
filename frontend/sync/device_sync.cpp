/*
 * Runs the input core's device sync service inside the input method and joins it to DNS-SD
 * discovery and to the settings program's requests. A core arrives through attach, start creates
 * the service on it, the service's events change the prompt, progress and notices, and handle
 * carries out one action and answers with the whole state document. What requests and events share
 * sits under lock_, while the browse, the registration and the resolutions belong to jobs on
 * queue_. The service handle is reference counted: stop and shutdown drop a reference, and
 * destruction follows once the last request has let go.
 */
#include "frontend/sync/device_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <sstream>
#include <thread>

#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "platform/log/log.h"
#include "platform/runtime/loop.h"
#include "platform/sys/replace_file.h"

namespace zavo::frontend {
namespace fs = std::filesystem;
using Json = nlohmann::json;
using UserDictControlIPC::Request;
using UserDictControlIPC::Response;

namespace {

const platform::Logger& syncLog() {
  static const platform::Logger log("tovakri.zavo.inputmethod", "sync");
  return log;
}

// Ready-made reply text in the same shape that fail() builds, sent with status 3 when no service
// is running.
constexpr const char* kUnavailable = R"({"error":"输入核心不支持设备同步或尚未就绪"})";

// C linkage because the core calls it through a plain function pointer. The context is the
// DeviceSync that start passed to zavo_sync_create. Null texts are dropped here, since building a
// std::string from null is undefined.
extern "C" void syncEventCallback(void* context, const char* name, const char* text) {
  if (!context || !name || !text) return;
  static_cast<DeviceSync*>(context)->onEvent(name, text);
}

// A missing key and a value of another type both give the empty string, so callers treat the two
// alike.
std::string stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// UTF-8 with every invalid byte replaced by U+FFFD.
std::string sanitizeUtf8(const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // The lead byte's top bits give the length. A stray continuation byte such as 0x80 matches no
    // pattern and gets 0, which marks it invalid.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For E4 BD A0 the value starts at 4, becomes 0x13D and ends at 0x4F60.
    uint32_t cp = ok ? (len == 1 ? c : (c & (0x7F >> len))) : 0;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok) {
      // Smallest code point that needs each length, indexed by length. It refuses overlong forms:
      // C0 80 decodes to 0, below the 0x80 a two-byte form must reach. Surrogates and values above
      // 0x10FFFF are refused as well.
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text right after a broken sequence survives: E4 41
      // becomes U+FFFD followed by "A".
      ++i;
    }
  }
  return out;
}

Response fail(const char* message) { return {1, DeviceSync::json(Json{{"error", message}})}; }

}  // namespace

// Runs on whichever thread drops the last reference. The body comes before the members are
// released, so the core is still alive for the destroy call and still held while onDestroyed runs.
DeviceSync::Service::~Service() {
  if (core && raw && core->api().zavo_sync_destroy) core->api().zavo_sync_destroy(raw);
  if (onDestroyed) onDestroyed();
}

DeviceSync& DeviceSync::shared() {
  // Never destroyed: the service's threads may report until the process ends.
  static DeviceSync* sync = new DeviceSync;
  return *sync;
}

DeviceSync::DeviceSync(DnssdFactory dnssd, platform::Millis browseWindow)
    : queue_(std::make_unique<platform::SerialQueue>("tovakri.zavo.sync.dnssd")),
      dnssdFactory_(std::move(dnssd)),
      browseWindow_(browseWindow) {
  if (!dnssdFactory_) dnssdFactory_ = platform::dnssd::make_avahi_service;
}

DeviceSync::~DeviceSync() {
  // The service goes first, so its threads can no longer report into this object while the rest is
  // taken down.
  shutdown();
  // Discovery objects are released on their own queue, and the wait keeps this object alive until
  // that is done. The refs go before the dnssd_ service they came from.
  queue_->sync([this] {
    withdraw();
    dnssd_.reset();
  });
  // Dropped by hand because queue_ is declared before the members its jobs use: left to member
  // destruction, it would outlive them.
  queue_.reset();
}

void DeviceSync::drainForTesting() {
  queue_->sync([] {});
}

// The existence of this file is the nearby switch, so the setting outlasts the process.
// userDataDir_ must be set, as it is dereferenced unchecked.
fs::path DeviceSync::markerPath() const { return *userDataDir_ / "zavo_sync" / "nearby_on"; }

std::string DeviceSync::deviceName() const {
  if (deviceNameOverride_) return *deviceNameOverride_;
  // The zeroed buffer and the size less one keep the name terminated even when gethostname cuts it
  // short.
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
  return "Linux";
}

// ---------------------------------------------------------------- service

void DeviceSync::attach(const std::shared_ptr<CoreHandle>& core, const fs::path& userDataDir) {
  bool run;
  {
    // The core and directory are recorded even if nothing starts now, since handle starts the
    // service later from pendingCore_. The scope ends before start, which takes the same
    // non-recursive lock.
    std::lock_guard guard(lock_);
    pendingCore_ = core;
    userDataDir_ = userDataDir;
    run = wanted_ || hasPeers(userDataDir);
  }
  // Without a paired device the service waits for the first "sync." request.
  if (run) start(core);
}

void DeviceSync::start(const std::shared_ptr<CoreHandle>& core) {
  if (!core) return;
  // A handle that failed to listen is destroyed after the lock is released: destroying waits
  // for the service's threads, which may be waiting for the lock in onEvent.
  std::shared_ptr<Service> failed;
  // Declared after `failed`, so it is destroyed before it on return; swapping the two would
  // destroy the service under the lock.
  std::lock_guard guard(lock_);
  // Two requests can both find no service and both get here; the second one stops at this check.
  if (syncRef_) return;
  const ZavoCoreApi& api = core->api();
  if (!api.zavo_sync_create || !api.zavo_sync_start) {
    syncLog().info("core has no device sync");
    return;
  }
  std::string name = deviceName();
  ZavoSync* raw = nullptr;
  // From here on service threads may raise events with `this` as context. They wait in onEvent
  // until start releases the lock, so they find the fields below already set.
  ZavoStatus status =
      api.zavo_sync_create(core->raw(), name.c_str(), kPlatform, syncEventCallback, this, &raw);
  if (status != 0 || !raw) {
    syncLog().error("sync create failed %u", status);
    return;
  }
  // Once the Service holds raw, its destructor covers the failure path as well as a normal stop.
  auto service = std::make_shared<Service>();
  service->core = core;
  service->raw = raw;
  int32_t port = 0;
  if (api.zavo_sync_start(raw, kPort, &port) != 0 || port < 1) {
    failed = std::move(service);
    syncLog().error("sync listen failed");
    return;
  }
  // Set only after a successful start and not cleared by stop, so attach restarts the service
  // after a core swap even without paired devices.
  wanted_ = true;
  syncRef_ = service;
  port_ = port;
  myName_ = name;
  // An id from an earlier core must not survive a failed identity read. With an empty id,
  // registerService advertises nothing.
  myId_.clear();
  char* text = nullptr;
  if (api.zavo_sync_identity_json && api.zavo_sync_identity_json(raw, &text) == 0 && text) {
    auto identity = object(core->take_string(text));
    if (identity) myId_ = stringMember(*identity, "id");
  } else if (text) {
    core->take_string(text);
  }
  if (userDataDir_) {
    std::error_code ec;
    // The switch was left on earlier, so advertising resumes. It has to be queued: registerService
    // takes lock_, which is held here.
    if (fs::exists(markerPath(), ec)) queue_->async([this] { registerService(); });
  }
  syncLog().info("sync listening on %d", port_);
}

void DeviceSync::stop(std::function<void()> completion) {
  std::shared_ptr<Service> service;
  {
    std::lock_guard guard(lock_);
    // Moved out under the lock and destroyed outside it, because destruction waits for threads
    // that may be blocked in onEvent. New requests now find no service.
    service = std::move(syncRef_);
    syncRef_.reset();
    // Without this, the next request would start the service again on the core that is about to
    // go.
    pendingCore_.reset();
    nearby_.clear();
    prompt_.reset();
    busy_.clear();
    pairing_ = false;
  }
  queue_->async([this] { withdraw(); });
  if (stop_override_) {
    // The override replaces only the reporting: the service is still destroyed, but with no
    // onDestroyed set, so the completion is left to the override.
    if (service) std::thread([service = std::move(service)]() mutable { service.reset(); }).detach();
    return stop_override_(std::move(completion));
  }
  if (!service) {
    // With nothing to destroy, the completion runs right here on the calling thread.
    if (completion) completion();
    return;
  }
  // The handle goes when the last request using it is done; destroying blocks until the
  // service's threads have ended, so it runs off the main loop.
  service->onDestroyed = std::move(completion);
  // This thread only drops stop's reference. If a request still holds a copy, the destructor and
  // the completion run later on that request's thread.
  std::thread([service = std::move(service)]() mutable { service.reset(); }).detach();
}

void DeviceSync::shutdown() {
  std::shared_ptr<Service> service;
  {
    std::lock_guard guard(lock_);
    service = std::move(syncRef_);
    syncRef_.reset();
    pendingCore_.reset();
  }
  // Outside the lock for the same reason as in stop, but on the calling thread, which blocks until
  // destruction ends unless a request still holds the service.
  service.reset();
}

// ---------------------------------------------------------------- events and state

void DeviceSync::onEvent(const std::string& name, const std::string& text) {
  // Text that is not a JSON object becomes an empty one, so the event still takes effect by its
  // name: a "paired" with broken text clears the prompt all the same.
  Json event = object(text).value_or(Json::object());
  std::string peer = stringMember(event, "peer");
  // Held to the end of the method, which is why work for the main loop is posted and not called
  // from here.
  std::lock_guard guard(lock_);
  if (name == "pair_code") {
    // The whole event is kept, since state() hands it to the settings program unchanged as
    // "prompt".
    prompt_ = event;
  } else if (name == "paired") {
    prompt_.reset();
    pairing_ = false;
  } else if (name == "pair_failed") {
    prompt_.reset();
    pairing_ = false;
    addNotice(peer, false, stringMember(event, "error"), true);
  } else if (name == "peers_lost") {
    addNotice(peer, false, stringMember(event, "error"), true);
  } else if (name == "unpaired") {
    busy_.erase(peer);
  } else if (name == "sync_progress") {
    // Each progress event overwrites the peer's stage. The entry marks the peer as busy until
    // "synced" or "unpaired" removes it.
    busy_[peer] = stringMember(event, "stage");
    // A session's exports and merges each run librime's sync, which holds the keys typed
    // meanwhile and, unlike the user's own syncs, announces no end: they are typed after each.
    const std::string& stage = busy_[peer];
    if ((stage == "transfer" || stage == "wait") && platform::has_main_loop())
      platform::main_loop().post([] { ZavoApp::resumeHeldKeys(); });
  } else if (name == "synced") {
    if (platform::has_main_loop()) platform::main_loop().post([] { ZavoApp::resumeHeldKeys(); });
    busy_.erase(peer);
    // Only a JSON true counts; a missing key, 1 or "true" reads as false.
    auto flag = [&](const char* key) {
      auto it = event.find(key);
      return it != event.end() && it->is_boolean() && it->get<bool>();
    };
    bool ok = flag("ok");
    bool unpaired = flag("unpaired");
    std::string message = stringMember(event, ok ? "note" : "error");
    if (unpaired && message.empty()) message = "对方已解除配对";
    // A paired device that took another paired device's name is shown whatever the outcome.
    std::string warning = stringMember(event, "warning");
    // A warning alone becomes the message; otherwise it is appended, so "A" and "B" give "A；B".
    if (!warning.empty()) message = message.empty() ? warning : message + "；" + warning;
    // Being unpaired by the other side is reported as a good outcome, even when "ok" is false.
    addNotice(peer, ok || unpaired, message, false);
    // The member is a string that itself holds JSON text. The exact text "[]" means nothing was
    // applied and skips the reload and deploy.
    auto applied = event.find("config_applied");
    if (ok && applied != event.end() && applied->is_string() && applied->get<std::string>() != "[]" &&
        platform::has_main_loop()) {
      // The other device's configuration changed settings here.
      platform::main_loop().post([] {
        ZavoApp::reloadSettings();
        ZavoApp::requestDeploy(true);
      });
    }
  }
}

// Expects lock_ to be held; its callers are all in onEvent.
void DeviceSync::addNotice(const std::string& peer, bool ok, const std::string& text, bool pair) {
  // The number keeps growing while old notices are dropped, so it never repeats within the
  // process. After the ninth notice the list holds numbers 2 to 9.
  ++noticeSeq_;
  notices_.push_back(Json{{"seq", noticeSeq_}, {"peer", peer}, {"ok", ok}, {"text", text}, {"pair", pair}});
  if (notices_.size() > static_cast<size_t>(kNoticeLimit))
    notices_.erase(notices_.begin(), notices_.end() - kNoticeLimit);
}

std::string DeviceSync::state(const ZavoCoreApi& api, ZavoSync* sync) {
  std::string text = "[]";
  char* out = nullptr;
  // The core is asked before lock_ is taken, so a slow answer does not hold up onEvent. The text
  // is copied before out is freed.
  if (api.zavo_sync_peers_json && api.zavo_sync_peers_json(sync, &out) == 0 && out) text = out;
  if (out) api.zavo_string_free(out);
  Json peers = Json::parse(text, nullptr, false);
  // Unparsable text is not an array either, and a single entry that is not an object discards the
  // list, so readers always get an array of objects.
  bool objects = peers.is_array();
  if (objects)
    for (const auto& p : peers) objects = objects && p.is_object();
  if (!objects) peers = Json::array();

  std::lock_guard guard(lock_);
  // Host and port are left out; a request names a device by id and handle looks the address up
  // itself.
  Json nearby = Json::array();
  for (const auto& [name, n] : nearby_)
    nearby.push_back(Json{{"id", n.id}, {"name", n.name}, {"platform", n.platform}});
  Json busy = Json::array();
  Json progress = Json::object();
  for (const auto& [peer, stage] : busy_) {
    busy.push_back(peer);
    progress[peer] = stage;
  }
  bool nearbyOn = false;
  if (userDataDir_) {
    std::error_code ec;
    nearbyOn = fs::exists(markerPath(), ec);
  }
  Json doc = {{"id", myId_},         {"name", myName_},       {"peers", peers},
              {"nearby", nearby},    {"busy", busy},          {"progress", progress},
              {"pairing", pairing_}, {"searching", searching_}, {"nearby_on", nearbyOn},
              {"notices", notices_}};
  // The member is absent, not null, when no pairing waits for an answer.
  if (prompt_) doc["prompt"] = *prompt_;
  return json(doc);
}

bool DeviceSync::hasPeers(const fs::path& userDataDir) {
  // A regular file only, or a link to one (the core reads the list through it): a FIFO in its
  // place must not hang the input method.
  const auto text = zavo::sys::read_at_most(
      zavo::sys::open_user_file((userDataDir / "zavo_sync" / "peers.tsv").string(), O_RDONLY),
      std::size_t(1) << 24);
  // An unreadable list counts as no paired devices, so the service then waits for a request.
  if (!text) return false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits at tabs and keeps empty fields, because their count and position matter below: "a",
    // tab, "b", tab, tab, "d" gives four fields with the third empty.
    for (;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // One line with a filled fourth field is enough. A line that ends right after its third tab
    // has four fields, but the last is empty and it does not count.
    if (fields.size() >= 4 && !fields[3].empty()) return true;
  }
  return false;
}

// Missing text, invalid JSON and valid JSON of another kind such as "[1]" all give nullopt;
// parsing is told not to throw.
std::optional<Json> DeviceSync::object(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::string DeviceSync::json(const nlohmann::json& value) {
  try {
    // The replace handler turns invalid UTF-8 in a name or message into U+FFFD where the default
    // would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return "{}";
  }
}

// ---------------------------------------------------------------- requests

Response DeviceSync::handle(const Request& request) {
  std::shared_ptr<CoreHandle> pending;
  {
    std::lock_guard guard(lock_);
    // A weak reference, so waiting for a first request does not keep a core alive. A core that has
    // gone leaves pending empty.
    if (!syncRef_) pending = pendingCore_.lock();
  }
  // Called without the lock, which start takes itself. A failure shows up below as a missing
  // service.
  if (pending) start(pending);

  // Copied under the lock, used without it: the copy keeps the handle and its core alive
  // even when a core swap stops the service meanwhile.
  std::shared_ptr<Service> service;
  {
    std::lock_guard guard(lock_);
    service = syncRef_;
  }
  if (!service || !service->core) return {3, kUnavailable};
  const ZavoCoreApi& api = service->core->api();
  ZavoSync* sync = service->raw;
  const std::string peer = request.peer.value_or("");
  const std::string& action = request.action;

  // Returns a copy, because discovery may erase the entry on its queue as soon as the lock is
  // released.
  auto find = [&](const std::string& id) -> std::optional<Nearby> {
    std::lock_guard guard(lock_);
    for (const auto& [name, n] : nearby_)
      if (n.id == id) return n;
    return std::nullopt;
  };
  // The user is on the pairing page: let the other device reach this one for a while.
  auto openPairing = [&] {
    if (api.zavo_sync_open_pairing) api.zavo_sync_open_pairing(sync, kPairingWindowSeconds);
  };

  // Needs no work but must be listed, or it would fall through to the unknown-action reply.
  if (action == "sync.state") {
  } else if (action == "sync.discover") {
    openPairing();
    discover();
  } else if (action == "sync.nearby") {
    // A missing "accept" means on here, while pairing and confirming below read it as false.
    bool on = request.accept.value_or(true);
    if (on) openPairing();
    setNearby(on);
  } else if (action == "sync.pair") {
    auto entry = find(peer);
    if (!entry) return fail("对方不在附近");
    bool asHost = request.accept.value_or(false);
    // Stays at failure when the core offers neither call, so the request is refused below.
    ZavoStatus status = 1;
    // Pairing names the device the user picked, so a stranger answering at that address is
    // refused before any code is shown.
    if (api.zavo_sync_pair_device)
      status = api.zavo_sync_pair_device(sync, entry->host.c_str(), entry->port, asHost, entry->id.c_str());
    else if (api.zavo_sync_pair)
      status = api.zavo_sync_pair(sync, entry->host.c_str(), entry->port, asHost);
    if (status != 0) return fail("无法发起配对");
    // The guard ends with this branch, before state() takes the same lock.
    std::lock_guard guard(lock_);
    pairing_ = true;
  } else if (action == "sync.confirm") {
    ZavoStatus status = 1;
    if (api.zavo_sync_confirm) status = api.zavo_sync_confirm(sync, peer.c_str(), request.accept.value_or(false));
    {
      std::lock_guard guard(lock_);
      // The prompt is cleared whatever the core answered, so a stale code does not stay on screen.
      prompt_.reset();
    }
    if (status == 4) return fail("没有等待确认的配对");
    if (status != 0) return fail("无法确认配对");
  } else if (action == "sync.now") {
    // Unlike pairing, this does not need the device to be nearby: without an entry the core gets
    // an empty host and port 0.
    auto entry = find(peer);
    {
      std::lock_guard guard(lock_);
      // Marked before the call, because "synced" may arrive while it runs. Marking afterwards
      // could leave the peer busy with no event to clear it.
      busy_[peer] = "connect";
    }
    ZavoStatus status = 1;
    if (api.zavo_sync_now)
      status = api.zavo_sync_now(sync, peer.c_str(), entry ? entry->host.c_str() : "", entry ? entry->port : 0);
    if (status != 0) {
      {
        std::lock_guard guard(lock_);
        // The session did not begin, so the mark is taken back here.
        busy_.erase(peer);
      }
      return fail("不知道对方的地址，请打开\u201C发现附近的设备\u201D查找一次");
    }
  } else if (action == "sync.set_peer") {
    std::string prefs = request.prefs.value_or("{}");
    if (!api.zavo_sync_set_peer || api.zavo_sync_set_peer(sync, peer.c_str(), prefs.c_str()) != 0)
      return fail("设置没有保存");
  } else if (action == "sync.forget") {
    if (!api.zavo_sync_forget || api.zavo_sync_forget(sync, peer.c_str()) != 0) return fail("取消配对失败");
  } else {
    return {4, UserDictControlIPC::kUnknownAction};
  }
  return {0, state(api, sync)};
}

// ---------------------------------------------------------------- discovery

platform::dnssd::Service* DeviceSync::dnssd() {
  // Made on first use, so discovery is not touched until something is browsed or advertised. Must
  // run on queue_, as dnssd_ has no lock.
  if (!dnssd_) dnssd_ = dnssdFactory_(queue_.get());
  return dnssd_.get();
}

void DeviceSync::setNearby(bool on) {
  std::optional<fs::path> marker;
  {
    std::lock_guard guard(lock_);
    if (!userDataDir_) return;
    marker = markerPath();
  }
  std::error_code ec;
  if (on) {
    fs::create_directories(marker->parent_path(), ec);
    // Only the file's existence matters, so it is closed at once. A link in its place is not
    // followed.
    const int fd = zavo::sys::open_user_file(marker->string(), O_WRONLY | O_CREAT, 0644, /*follow=*/false);
    if (fd >= 0) ::close(fd);
    queue_->async([this] { registerService(); });
    discover();
  } else {
    fs::remove(*marker, ec);
    queue_->async([this] { withdraw(); });
  }
}

void DeviceSync::discover() {
  queue_->async([this] {
    {
      std::lock_guard guard(lock_);
      // Checked when the job runs, not when it was queued: the service may have stopped or the
      // switch gone off in between.
      if (!syncRef_ || !userDataDir_) return;
      std::error_code ec;
      if (!fs::exists(markerPath(), ec)) return;  // only while the switch is on
    }
    // Each call opens a new window and so extends a running browse. With the default 30 seconds,
    // calls at 0 and 20 seconds get windows 1 and 2: the timer at 30 finds 2 and does nothing, the
    // one at 50 stops the browse.
    uint64_t window = ++browseTimer_;
    queue_->async_after(browseWindow_, [this, window] {
      if (browseTimer_ == window) stopBrowse();
    });
    if (browseRef_) return;  // the running browse goes on
    std::unique_ptr<platform::dnssd::Ref> ref;
    platform::dnssd::Error error = dnssd()->browse(
        kServiceType,
        [this](platform::dnssd::Error e, bool added, uint32_t interface, const std::string& name,
               const std::string& type, const std::string& domain) {
          if (e != 0 || name.empty() || type.empty() || domain.empty()) return;
          browsed(added, interface, name, type, domain);
        },
        &ref);
    if (error != 0 || !ref) {
      syncLog().error("bonjour browse failed %d", error);
      if (error == platform::dnssd::kNotRunning) syncLog().info("nearby discovery is off: no DNS-SD daemon");
      return;
    }
    // The browse lives as long as this ref; stopBrowse ends it by dropping the ref.
    browseRef_ = std::move(ref);
    std::lock_guard guard(lock_);
    searching_ = true;
  });
}

void DeviceSync::registerService() {
  std::string id, name;
  int32_t port;
  {
    std::lock_guard guard(lock_);
    id = myId_;
    name = myName_;
    port = port_;
  }
  // An existing registration makes repeated calls harmless. The port range is checked before the
  // cast to uint16_t, where 65536 would turn into 0.
  if (registerRef_ || port < 1 || port > 65535 || id.empty()) return;  // no identity: no advertisement
  std::unique_ptr<platform::dnssd::Ref> ref;
  platform::dnssd::Error error = dnssd()->register_service(
      name, kServiceType, static_cast<uint16_t>(port), {{"id", id}, {"platform", kPlatform}},
      [](platform::dnssd::Error e, const std::string&) {
        if (e != 0) syncLog().error("bonjour register %d", e);
      },
      &ref);
  if (error != 0 || !ref) {
    syncLog().error("bonjour register failed %d", error);
    if (error == platform::dnssd::kNotRunning) syncLog().info("nearby discovery is off: no DNS-SD daemon");
    return;
  }
  registerRef_ = std::move(ref);
}

void DeviceSync::browsed(bool added, uint32_t interface, const std::string& name,
                         const std::string& type, const std::string& domain) {
  if (!added) {
    std::lock_guard guard(lock_);
    nearby_.erase(name);  // the device left the network
    return;
  }
  // A second announcement (another interface) while the first is being resolved.
  if (resolving_.count(name)) return;
  // The box's address identifies this one resolution, so a late reply cannot be mistaken for a
  // newer one of the same name.
  auto box = std::make_unique<ResolveBox>();
  box->name = name;
  const ResolveBox* key = box.get();
  std::unique_ptr<platform::dnssd::Ref> ref;
  platform::dnssd::Error error = dnssd()->resolve(
      interface, name, type, domain,
      [this, key, name](platform::dnssd::Error e, const platform::dnssd::Resolved& r) {
        if (e != 0 || r.host_name.empty()) {
          // A failure is passed on too, so that the box is removed and the name can be resolved
          // again.
          resolved(name, key, std::nullopt);
          return;
        }
        Nearby n;
        // Cleaned before it is stored, so the id shown in the state is the very string that find
        // compares when a request sends it back.
        n.id = sanitizeUtf8(platform::dnssd::txt_value(r.txt, "id"));
        n.platform = sanitizeUtf8(platform::dnssd::txt_value(r.txt, "platform"));
        n.name = name;
        // The numeric address reaches the device without a multicast name resolver.
        n.host = r.address.empty() ? r.host_name : r.address;
        n.port = r.port;
        resolved(name, key, n);
      },
      &ref);
  // The box is dropped here, so the next announcement of the name tries again.
  if (error != 0 || !ref) return;
  box->ref = std::move(ref);
  // Stored after resolve returns. A reply's removal is queued behind this job, so it finds the
  // entry.
  resolving_[name] = std::move(box);
}

void DeviceSync::resolved(const std::string& name, const ResolveBox* box,
                          const std::optional<Nearby>& value) {
  // Each resolution ends after its first answer, once this reply has returned.
  queue_->async([this, name, box] {
    auto it = resolving_.find(name);
    // The pointer is compared, never followed. After stopBrowse a new resolution may hold the same
    // name, and its box must stay.
    if (it != resolving_.end() && it->second.get() == box) resolving_.erase(it);
  });
  if (!value || value->id.empty()) return;
  std::lock_guard guard(lock_);
  if (value->id == myId_) return;  // this device's own advertisement
  // Keeps one entry per id: a device seen as "A" and later as "B" is left only under "B".
  std::erase_if(nearby_, [&](const auto& entry) { return entry.second.id == value->id; });
  nearby_[name] = *value;
}

void DeviceSync::stopBrowse() {
  // Makes pending timers stale, so none of them can cut short a browse started after this one.
  ++browseTimer_;
  browseRef_.reset();
  // Drops unfinished resolutions; removal jobs still queued for them find nothing.
  resolving_.clear();
  std::lock_guard guard(lock_);
  searching_ = false;
}

void DeviceSync::withdraw() {
  stopBrowse();
  registerRef_.reset();
}

// ---------------------------------------------------------------- user data sync

void ZavoApp::requestSync() {
  auto& core = state().core;
  if (!core) return;
  ZavoStatus status = core->api().zavo_core_sync_user_data(core->raw());
  // The sync is requested first and does not depend on a controller; without one only the notice
  // is lost.
  auto controller = activeController();
  if (!controller) return;
  if (status == ZAVO_STATUS_OK) controller->showNotice("正在同步用户数据…", 1.5);
  else if (status == ZAVO_STATUS_BUSY) controller->showNotice("正在部署或同步，请稍后再试", 1.5);
  else controller->showNotice("同步失败", 1.8);
}

}  // namespace zavo::frontend
