// The device-sync front end over a stand-in core and an in-process discovery registry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "frontend/app/zavo_app.h"
#include "frontend/controller/input_controller.h"
#include "frontend/core/core_library.h"
#include "frontend/sync/device_sync.h"
#include "frontend/sync/tests/fake_sync_control.h"
#include "frontend/sync/tests/support.h"
#include "platform/log/log.h"
#include "platform/runtime/test_loop.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using UserDictControlIPC::Request;
using UserDictControlIPC::Response;

// The two paths share a file name and differ in directory, so each build must be loaded and looked
// up by its full path.
const fs::path kFake = fs::path(ZAVO_FAKE_SYNC_DIR) / "libzavo_input_core.so";
const fs::path kNoSync = fs::path(ZAVO_FAKE_SYNC_DIR) / "nosync/libzavo_input_core.so";
constexpr const char* kType = "_zavo-sync._tcp";
// Differs from the id in the fake's default identity, so this peer is not taken for the device
// under test.
constexpr const char* kOther = "zv00000000000000bb";

// Finds the control block inside the copy of the library that the core under test runs in.
// RTLD_NOLOAD opens nothing new, so CoreLibrary::load must come first; before that, or when the
// symbol is absent, the result is null.
FakeSyncControl* control(const fs::path& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  auto get = reinterpret_cast<FakeSyncControl* (*)()>(dlsym(handle, "fake_sync_control"));
  return get ? get() : nullptr;
}

// Runs DeviceSync against a fake core library and an in-process registry. Requests go in through
// ask(), core events through event(); the outcome is read back from the state JSON, the fake's
// call list and the captured log. Main-loop work runs when a test pumps the loop, and discovery
// work is waited for by draining the sync queue, so checks on either must come after that step.
class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::set_main_loop(&loop);
    ZavoApp::resetForTesting();
    // The sink may be called from threads other than the test's, so the list is filled under a
    // mutex. Lines of other categories are dropped.
    platform::set_log_sink([this](platform::LogLevel, const std::string&, const std::string& category,
                                  const std::string& message) {
      std::lock_guard lock(logMutex);
      if (category == "sync") logs.push_back(message);
    });
    library = CoreLibrary::load(kFake);
    fake = control(kFake);
    // Stops here when the library lacks its control function; gtest then skips the test body but
    // still runs TearDown, which copes with a null sync.
    ASSERT_NE(fake, nullptr);
    // The control block belongs to the loaded library and can outlive one test, so recorded calls
    // and forced statuses are put back before a core is created.
    fake->reset();
    core = CoreHandle::create(library, "/nonexistent", dir.path.string(), nullptr);
    ASSERT_TRUE(core);
    registry = std::make_shared<platform::dnssd::LoopbackRegistry>();
    // The lambda holds its own reference to the registry, so services can be made for as long as
    // DeviceSync keeps the factory.
    sync = std::make_unique<DeviceSync>(
        [r = registry](platform::SerialQueue* q) { return r->make_service(q); },
        platform::Millis(300));
    sync->setDeviceNameForTesting("desk");
  }
  // DeviceSync goes first, while the log sink and the main loop it may use still exist. The sink
  // captures this fixture and the loop is a member of it, so both global registrations are cleared
  // before the members are destroyed.
  void TearDown() override {
    sync.reset();
    platform::set_log_sink(nullptr);
    ZavoApp::resetForTesting();
    platform::set_main_loop(nullptr);
  }

  // Splices extra in unescaped after the action, so it must be empty or begin with a comma:
  // ,"peer":"zv1" with sync.forget gives {"action":"sync.forget","peer":"zv1"}. The request passes
  // through the real decoder and is handled on the calling thread.
  Response ask(const std::string& action, const std::string& extra = "") {
    auto request = UserDictControlIPC::decodeRequest("{\"action\":\"" + action + "\"" + extra + "}");
    EXPECT_TRUE(request);
    return sync->handle(*request);
  }
  // This is a real request, with the side effect of one: after an attach that put off starting, it
  // is what starts the core's sync.
  json state() {
    Response r = ask("sync.state");
    EXPECT_EQ(r.status, 0) << r.json;
    return json::parse(r.json);
  }
  // Calls the registered callback directly on the test's thread, so fake->callback must be set by
  // then. The text lives just for the duration of the call. Tests read the state right afterwards,
  // without draining a queue.
  void event(const char* name, const json& body) {
    std::string text = body.dump();
    fake->callback(fake->user, name, text.c_str());
  }
  // Returns a copy made under the fake's mutex, so callers can walk it while another thread is
  // still inside the fake.
  std::vector<std::string> calls() {
    std::lock_guard lock(fake->mutex);
    return fake->calls;
  }
  // Matches the whole recorded text, arguments included, against everything since the list was
  // last cleared. Tests that look for a repeated call therefore clear the list first.
  bool called(const std::string& call) {
    for (const auto& c : calls())
      if (c == call) return true;
    return false;
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(logMutex);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  // Another device on the network.
  void announce(const std::string& name, const std::string& id, uint16_t port = 5000) {
    // An empty id leaves the id entry out of the TXT record altogether, which stands for a device
    // that does not say who it is.
    platform::dnssd::TxtRecord txt;
    if (!id.empty()) txt.push_back({"id", id});
    txt.push_back({"platform", "linux"});
    registry->announce(name, kType, port, txt);
  }
  // One queue step can post the next, such as a resolution after a browse result, so a single
  // drain could return before the list is filled.
  json nearby() {
    sync->drainForTesting();
    sync->drainForTesting();
    return state()["nearby"];
  }

  synctest::TempDir dir;
  platform::TestLoop loop;
  std::shared_ptr<CoreLibrary> library;
  // Points into the loaded library and is not owned by the fixture.
  FakeSyncControl* fake = nullptr;
  std::shared_ptr<CoreHandle> core;
  std::shared_ptr<platform::dnssd::LoopbackRegistry> registry;
  std::unique_ptr<DeviceSync> sync;
  std::mutex logMutex;
  std::vector<std::string> logs;
};

// Each of a session's exports and merges runs librime's sync, which holds the keys typed
// meanwhile and announces no end of its own: the keys are typed once it is over, after the
// exports, after the merges and at the end of the session, as after a deploy.
TEST_F(Sync, KeysHeldDuringASessionsLibrimeSyncAreTypedAfterIt) {
  // Records the argument of each call in place of the real resuming, so a check sees both how
  // often it was asked for and with what value.
  struct Resuming : ZavoInputController {
    Resuming() : ZavoInputController("client") {}
    void resumeHeldKeys(int tries) override { resumes.push_back(tries); }
    std::vector<int> resumes;
  };
  auto controller = std::make_shared<Resuming>();
  ZavoApp::state().active = controller;
  sync->attach(core, dir.path);
  // With no paired device in the directory, attach puts off the start; this request brings the
  // sync up before the events.
  ASSERT_EQ(state()["notices"], json::array());
  // The rows follow one session in order. Keys are resumed at the stage after librime's work:
  // "transfer" shows that the exports of "prepare" are over, "wait" that the merge is over, and
  // "synced" ends the session.
  const struct {
    const char* name;
    const char* stage;
    bool resumes;
  } steps[] = {
      {"sync_progress", "prepare", false}, {"sync_progress", "transfer", true},
      {"sync_progress", "merge", false},   {"sync_progress", "wait", true},
      {"synced", nullptr, true},
  };
  for (const auto& step : steps) {
    controller->resumes.clear();
    json body = {{"peer", kOther}, {"ok", true}};
    if (step.stage) body["stage"] = step.stage;
    event(step.name, body);
    // The resume reaches the controller by way of the main loop, so without pumping it even the
    // expected calls would be missing.
    loop.run_until_idle();
    // Comparing whole vectors demands exactly one call with 50; a second call would give {50, 50}
    // and fail.
    EXPECT_EQ(controller->resumes, step.resumes ? std::vector<int>{50} : std::vector<int>{})
        << step.name << " " << (step.stage ? step.stage : "");
  }
  ZavoApp::state().active.reset();
}

// A trust list the core found unreadable and moved away: the user is told to pair again.
TEST_F(Sync, ALostTrustListIsANotice) {
  sync->attach(core, dir.path);
  event("peers_lost", {{"error", "已配对设备的列表不是可读的文件，已移开；之前配对的设备需要重新配对"}});
  json notices = state()["notices"];
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0]["text"], "已配对设备的列表不是可读的文件，已移开；之前配对的设备需要重新配对");
  // The event carries no "ok" of its own, yet the notice must be marked as a failure.
  EXPECT_EQ(notices[0]["ok"], false);
}

// A row counts when its fourth tab-separated field is not empty. "zv1, desk, linux, (empty), 1"
// has five fields but an empty fourth, so it does not count; in the last case the zv1 row is
// passed over and zv2 counts, its extra fifth field doing no harm.
TEST(SyncPeers, OnlyRowsWithAKeyCount) {
  struct Case {
    const char* file;
    bool paired;
  } cases[] = {
      {"", false},
      {"# id\tname\tplatform\tkey\n", false},
      {"zv1\tdesk\tlinux\t\t1\n", false},              // no key yet
      {"zv1\tdesk\tlinux\n", false},                   // three fields
      {"#zv1\tdesk\tlinux\tKEY\n", false},              // a comment, whatever it holds
      {"\n\nzv1\t\t\tKEY\n", true},                    // empty fields count
      {"# h\nzv1\tdesk\tlinux\t\nzv2\ta\tb\tKEY\tx\n", true},
  };
  for (const auto& c : cases) {
    synctest::TempDir d;
    synctest::write_text(d.path / "zavo_sync/peers.tsv", c.file);
    EXPECT_EQ(DeviceSync::hasPeers(d.path), c.paired) << c.file;
  }
  // A directory without the list means no paired devices, not an error.
  synctest::TempDir none;
  EXPECT_FALSE(DeviceSync::hasPeers(none.path));
  // A list kept elsewhere through a link counts as the core reads it.
  synctest::TempDir linked, elsewhere;
  synctest::write_text(elsewhere.path / "peers.tsv", "zv1\tdesk\tlinux\tKEY\n");
  std::filesystem::create_directories(linked.path / "zavo_sync");
  std::filesystem::create_symlink(elsewhere.path / "peers.tsv", linked.path / "zavo_sync/peers.tsv");
  EXPECT_TRUE(DeviceSync::hasPeers(linked.path));
}

TEST_F(Sync, StartsLazilyWithoutPairedDevicesAndAtOnceAfterwards) {
  sync->attach(core, dir.path);
  EXPECT_FALSE(called("start 47321"));
  // Set before the first request, since that request does the starting. DeviceSync asks for 47321,
  // the fake reports 50123, and the log must show the reported port.
  fake->start_port = 50123;  // 47321 is taken: the core picks another
  json s = state();
  EXPECT_EQ(s["id"], "zv00000000000000aa");
  EXPECT_EQ(s["name"], "desk");
  EXPECT_EQ(s["peers"], json::array());
  EXPECT_EQ(s["nearby_on"], false);
  EXPECT_FALSE(s.contains("prompt"));
  EXPECT_TRUE(called("create desk linux"));
  EXPECT_TRUE(called("start 47321"));
  EXPECT_TRUE(logged("sync listening on 50123"));

  // Stopped for a core swap: the next core starts at once, paired devices or not.
  std::promise<void> stopped;
  // stop reports its end through a callback, so the test waits on a future; the time limit turns a
  // hang into a failure.
  sync->stop([&] { stopped.set_value(); });
  ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fake->live, 0);
  // After a stop, a request does not bring the sync back, unlike after a lazy attach; that takes a
  // new attach.
  EXPECT_EQ(ask("sync.state").status, 3);
  // Without this, the "start 47321" recorded earlier would satisfy the check below.
  fake->calls.clear();
  sync->attach(core, dir.path);
  EXPECT_TRUE(called("start 47321"));
}

TEST_F(Sync, AttachWithAPairedDeviceStarts) {
  synctest::write_text(dir.path / "zavo_sync/peers.tsv", std::string("zv1\tdesk\tlinux\tKEY\n"));
  sync->attach(core, dir.path);
  // No request is made in between, so the start must come from attach itself.
  EXPECT_TRUE(called("start 47321"));
}

TEST_F(Sync, UnavailableAnswersThree) {
  const std::string unavailable = R"({"error":"输入核心不支持设备同步或尚未就绪"})";
  EXPECT_EQ(ask("sync.state").json, unavailable);  // never attached
  fake->start_status = 5;
  sync->attach(core, dir.path);
  // A misspelt action shows the order of the checks: while the sync is down the answer is 3 for
  // unavailable, and the same action gets 4 for unknown once it is up.
  Response r = ask("sync.misspelt");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.json, unavailable);
  EXPECT_TRUE(logged("sync listen failed"));
  EXPECT_EQ(fake->live, 0);  // the failed handle was destroyed
  // Each request tries again.
  fake->start_status = 0;
  EXPECT_EQ(ask("sync.state").status, 0);
  Response unknown = ask("sync.misspelt");
  EXPECT_EQ(unknown.status, 4);
  EXPECT_EQ(unknown.json, R"({"error":"未知的控制动作"})");

  auto older = CoreLibrary::load(kNoSync);
  auto old_core = CoreHandle::create(older, "/nonexistent", dir.path.string(), nullptr);
  DeviceSync other([r = registry](platform::SerialQueue* q) { return r->make_service(q); });
  other.attach(old_core, dir.path);
  // Built by hand because ask() is tied to the fixture's own DeviceSync.
  Response none = other.handle(Request{"sync.state"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.json, unavailable);
  EXPECT_TRUE(logged("core has no device sync"));
}

TEST_F(Sync, EventsBecomeStateAndNotices) {
  sync->attach(core, dir.path);
  ASSERT_EQ(state()["notices"], json::array());
  // A pair_code event becomes the prompt in the state, and stays there until it is answered.
  event("pair_code", {{"peer", kOther}, {"name", "laptop"}, {"platform", "linux"}, {"code", "123456"},
                      {"incoming", true}, {"role", "client"}});
  json s = state();
  EXPECT_EQ(s["prompt"]["code"], "123456");
  EXPECT_EQ(s["prompt"]["incoming"], true);

  // Confirming with nothing waiting in the core is an error now, and the prompt goes.
  fake->status = 4;
  Response confirm = ask("sync.confirm", std::string(",\"peer\":\"") + kOther + "\",\"accept\":true");
  EXPECT_EQ(confirm.status, 1);
  EXPECT_EQ(confirm.json, R"({"error":"没有等待确认的配对"})");
  EXPECT_FALSE(state().contains("prompt"));
  fake->status = 0;
  event("pair_code", {{"peer", kOther}, {"code", "654321"}});
  Response accepted = ask("sync.confirm", std::string(",\"peer\":\"") + kOther + "\",\"accept\":true");
  EXPECT_EQ(accepted.status, 0);
  // The answer to the confirmation carries the new state, so the prompt must already be gone from
  // it.
  EXPECT_FALSE(json::parse(accepted.json).contains("prompt"));
  EXPECT_TRUE(called(std::string("confirm ") + kOther + " yes"));

  event("sync_progress", {{"peer", kOther}, {"stage", "send"}});
  s = state();
  EXPECT_EQ(s["busy"], json::array({kOther}));
  EXPECT_EQ(s["progress"][kOther], "send");
  // "unpaired" outweighs "ok": false and the empty error: the peer is no longer busy and the
  // notice counts as a success with its own text.
  event("synced", {{"peer", kOther}, {"ok", false}, {"unpaired", true}, {"error", ""}});
  s = state();
  EXPECT_EQ(s["busy"], json::array());
  json notice = s["notices"].back();
  // This is notice 1, as the pairing prompts, the refused confirmation and the progress event
  // added none.
  EXPECT_EQ(notice, json({{"seq", 1}, {"peer", kOther}, {"ok", true}, {"text", "对方已解除配对"}, {"pair", false}}));

  event("pair_failed", {{"peer", kOther}, {"error", "配对码不一致"}});
  event("garbage", {{"x", 1}});
  fake->callback(fake->user, "synced", "not json");  // still handled by name
  // Numbers so far: 1 for the unpairing, 2 for pair_failed, none for the unknown event, and 3 for
  // the unreadable "synced", whose peer is empty. These six take 4 to 9. Of the nine, the newest
  // eight are kept, so index 0 holds number 2 and index 7 holds number 9 with "ok 5".
  for (int i = 0; i < 6; ++i) event("synced", {{"peer", kOther}, {"ok", true}, {"note", "ok " + std::to_string(i)}});
  s = state();
  ASSERT_EQ(s["notices"].size(), 8u);
  EXPECT_EQ(s["notices"][0]["seq"], 2);
  EXPECT_EQ(s["notices"][0]["pair"], true);
  EXPECT_EQ(s["notices"][0]["text"], "配对码不一致");
  EXPECT_EQ(s["notices"][1]["peer"], "");
  EXPECT_EQ(s["notices"][7]["seq"], 9);
  EXPECT_EQ(s["notices"][7]["text"], "ok 5");
}

TEST_F(Sync, SettingsFromTheOtherDeviceReloadOnlyWhenTheyChangedSomething) {
  ZavoApp::state().core = core;
  sync->attach(core, dir.path);
  ASSERT_EQ(ask("sync.state").status, 0);
  // "config_applied" is a string that itself holds a JSON array. A reload needs both "ok" and a
  // non-empty array; "[]", a failed session and a missing field each lead to none.
  struct Case {
    json event;
    bool reloads;
  } cases[] = {
      {{{"ok", true}, {"config_applied", "[]"}}, false},
      {{{"ok", false}, {"config_applied", "[\"a\"]"}}, false},
      {{{"ok", true}, {"config_applied", "[\"menu/page_size\"]"}}, true},
      {{{"ok", true}}, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or the reload of the third would be found again in the fourth.
    fake->calls.clear();
    event("synced", c.event);
    // Pumped in the cases without a reload too, so that one wrongly posted would show up.
    loop.run_until_idle();
    EXPECT_EQ(called("reload"), c.reloads) << c.event;
    EXPECT_EQ(called("deploy full"), c.reloads) << c.event;
  }
}

// A paired device that took another paired device's name is pointed out whatever the outcome.
TEST_F(Sync, ARenameLikeAnotherDeviceIsShown) {
  sync->attach(core, dir.path);
  ASSERT_EQ(ask("sync.state").status, 0);
  const std::string warning = "已配对的设备“evil”改名为“Bob”，已配对的设备中已有一台叫“Bob”，这是另一台设备（0123456789abcdef）";
  struct Case {
    json event;
    std::string text;
  } cases[] = {
      {{{"peer", kOther}, {"ok", true}, {"warning", warning}}, warning},
      {{{"peer", kOther}, {"ok", true}, {"note", "n"}, {"warning", warning}}, "n；" + warning},
      {{{"peer", kOther}, {"ok", false}, {"error", "e"}, {"warning", warning}}, "e；" + warning},
  };
  for (const auto& c : cases) {
    event("synced", c.event);
    EXPECT_EQ(state()["notices"].back()["text"], c.text) << c.event;
  }
}

TEST_F(Sync, PairAndSyncUseTheDeviceFoundNearby) {
  sync->attach(core, dir.path);
  // Nothing has been discovered yet, so pairing has no address to use and is refused with status
  // 1.
  Response far = ask("sync.pair", std::string(",\"peer\":\"") + kOther + "\"");
  EXPECT_EQ(far.status, 1);
  EXPECT_EQ(far.json, R"({"error":"对方不在附近"})");

  ASSERT_EQ(ask("sync.nearby").status, 0);  // no "accept": on
  EXPECT_TRUE(called("open_pairing 120"));
  announce("laptop", kOther, 6001);
  // Announced before or after the browse begins, the device takes two or three queue steps.
  json found = nearby();
  // Each nearby() drains two steps and a third may be needed, so the loop repeats until the device
  // shows up or ten seconds have passed.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       found.empty() && std::chrono::steady_clock::now() < until;)
    found = nearby();
  ASSERT_EQ(found.size(), 1u);
  // The whole entry is compared: address and port stay out of the state, though DeviceSync uses
  // them for the calls below.
  EXPECT_EQ(found[0], json({{"id", kOther}, {"name", "laptop"}, {"platform", "linux"}}));

  Response pair = ask("sync.pair", std::string(",\"peer\":\"") + kOther + "\",\"accept\":true");
  EXPECT_EQ(pair.status, 0);
  EXPECT_EQ(json::parse(pair.json)["pairing"], true);
  EXPECT_TRUE(called(std::string("pair_device 127.0.0.1 6001 host ") + kOther));
  event("paired", {{"peer", kOther}});
  EXPECT_EQ(state()["pairing"], false);

  Response now = ask("sync.now", std::string(",\"peer\":\"") + kOther + "\"");
  EXPECT_EQ(now.status, 0);
  // "connect" is set by the request itself, before the core has sent a progress event.
  EXPECT_EQ(json::parse(now.json)["progress"][kOther], "connect");
  EXPECT_TRUE(called(std::string("now ") + kOther + " [127.0.0.1] 6001"));

  // Not nearby: the core's stored addresses; when it knows none, the peer is not left busy.
  fake->status = 4;
  Response unknown = ask("sync.now", ",\"peer\":\"zv00000000000000cc\"");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.json, DeviceSync::json(json{{"error", "不知道对方的地址，请打开“发现附近的设备”查找一次"}}));
  EXPECT_TRUE(called("now zv00000000000000cc [] 0"));
  EXPECT_FALSE(state()["progress"].contains("zv00000000000000cc"));

  // Statuses other than 4 get a general text for the action, so pair, set_peer and forget each
  // answer differently.
  fake->status = 1;
  EXPECT_EQ(ask("sync.pair", std::string(",\"peer\":\"") + kOther + "\"").json, R"({"error":"无法发起配对"})");
  EXPECT_EQ(ask("sync.set_peer", ",\"peer\":\"zv1\"").json, R"({"error":"设置没有保存"})");
  // Without "prefs" in the request, the core is handed an empty object.
  EXPECT_TRUE(called("set_peer zv1 {}"));
  EXPECT_EQ(ask("sync.forget", ",\"peer\":\"zv1\"").json, R"({"error":"取消配对失败"})");
  fake->status = 0;
  // "prefs" is a string containing JSON, hence the double escaping, and its content reaches the
  // core unchanged.
  EXPECT_EQ(ask("sync.set_peer", ",\"peer\":\"zv1\",\"prefs\":\"{\\\"dict\\\":false}\"").status, 0);
  EXPECT_TRUE(called("set_peer zv1 {\"dict\":false}"));
  EXPECT_EQ(ask("sync.forget", ",\"peer\":\"zv1\"").status, 0);
}

TEST_F(Sync, DiscoveryListsOtherDevicesOnce) {
  sync->attach(core, dir.path);
  // The request succeeds even with the switch off, so the checks below, not the status, show that
  // no search began.
  ASSERT_EQ(ask("sync.discover").status, 0);  // switch off: nothing happens
  sync->drainForTesting();
  EXPECT_EQ(state()["searching"], false);
  EXPECT_TRUE(registry->registered(kType).empty());

  fake->start_port = 47400;
  ASSERT_EQ(ask("sync.nearby", ",\"accept\":true").status, 0);
  sync->drainForTesting();
  auto ads = registry->registered(kType);
  ASSERT_EQ(ads.size(), 1u);  // this device, advertised with its id
  EXPECT_EQ(ads[0].first, "desk");
  EXPECT_EQ(ads[0].second, (platform::dnssd::TxtRecord{{"id", "zv00000000000000aa"}, {"platform", "linux"}}));
  json s = state();
  EXPECT_EQ(s["nearby_on"], true);
  EXPECT_EQ(s["searching"], true);
  // The switch is also kept as a file in the user's directory.
  EXPECT_TRUE(fs::exists(dir.path / "zavo_sync/nearby_on"));

  announce("no id", "");
  announce("laptop", kOther);
  announce("laptop (2)", kOther);  // the same device under a new name
  json found = nearby();
  ASSERT_EQ(found.size(), 1u) << found;  // and never this device itself
  EXPECT_EQ(found[0]["id"], kOther);

  registry->withdraw("laptop (2)", kType);
  // "laptop" is still announced, but the row had passed to the newer name and goes with it.
  EXPECT_EQ(nearby().size(), 0u);

  // A second announcement while the first is being resolved starts no second resolution.
  registry->hold_resolutions(true);
  announce("tablet", "zv00000000000000dd");
  sync->drainForTesting();
  // Withdrawn and announced again while its resolution is held back, so the second announcement
  // meets one still under way.
  registry->withdraw("tablet", kType);
  announce("tablet", "zv00000000000000dd");
  sync->drainForTesting();
  EXPECT_EQ(registry->resolve_count("tablet"), 1);
  registry->hold_resolutions(false);
  // The one row is "tablet"; "laptop" is not seen again until a new browse begins.
  ASSERT_EQ(nearby().size(), 1u);

  // The window closes by itself; what was found stays listed.
  ASSERT_TRUE(synctest::eventually([&] { return state()["searching"] == false; }, 10));
  EXPECT_EQ(nearby().size(), 1u);

  // Off: withdrawn at once, the list kept.
  ASSERT_EQ(ask("sync.discover").status, 0);
  sync->drainForTesting();
  EXPECT_EQ(state()["searching"], true);
  const size_t listed = nearby().size();  // "laptop" is found again by the new browse
  // "tablet" was kept from the earlier window and "laptop" comes from the new browse.
  EXPECT_EQ(listed, 2u);
  Response off = ask("sync.nearby", ",\"accept\":false");
  // The answer already says the switch is off, but the registry is checked after a drain because
  // the withdrawal runs on the queue.
  sync->drainForTesting();
  s = state();
  EXPECT_EQ(json::parse(off.json)["nearby_on"], false);
  EXPECT_EQ(s["searching"], false);
  EXPECT_EQ(s["nearby"].size(), listed);
  EXPECT_TRUE(registry->registered(kType).empty());

  // Stop forgets everything found.
  std::promise<void> stopped;
  sync->stop([&] { stopped.set_value(); });
  stopped.get_future().wait();
  sync->attach(core, dir.path);
  // Both devices are still announced, so an empty list shows that it was cleared; with the switch
  // off, no new browse fills it again.
  EXPECT_EQ(state()["nearby"], json::array());
}

TEST_F(Sync, NoAdvertisementWithoutAnIdentity) {
  // An identity without an id: the switch can still be turned on, but nothing is advertised and
  // the state shows an empty id.
  fake->identity = R"({"name":"desk"})";
  sync->attach(core, dir.path);
  ASSERT_EQ(ask("sync.nearby").status, 0);
  sync->drainForTesting();
  EXPECT_TRUE(registry->registered(kType).empty());
  EXPECT_EQ(state()["id"], "");
}

// A stop during a request that uses the handle waits for that request; the handle is never
// destroyed under it.
TEST_F(Sync, StopDuringARequestDestroysTheHandleAfterIt) {
  sync->attach(core, dir.path);
  ASSERT_EQ(ask("sync.state").status, 0);
  {
    std::lock_guard lock(fake->mutex);
    fake->hold_calls = true;
  }
  // Needs its own thread, as the call stays blocked inside the fake until hold_calls is cleared.
  std::thread request([&] { ask("sync.now", ",\"peer\":\"zv1\""); });
  // Waits until the request is really inside the core; otherwise stop could get there first and
  // the overlap would not be tested.
  ASSERT_TRUE(synctest::eventually([&] { return fake->in_call > 0; }));
  std::promise<void> stopped;
  auto done = stopped.get_future();
  // Watches the core's lifetime without prolonging it. Once the fixture lets go, the core must
  // stay alive through the running request.
  std::weak_ptr<CoreHandle> weak = core;
  core.reset();  // as a core swap lets go of its core
  sync->stop([&] { stopped.set_value(); });
  // A timeout is the wanted result here: stop must not report its end while the call is held.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(weak.expired());
  {
    std::lock_guard lock(fake->mutex);
    fake->hold_calls = false;
  }
  fake->wake.notify_all();
  request.join();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(fake->destroyed_during_call);
  EXPECT_EQ(fake->live, 0);
  // Polled, because the last reference to the core may be dropped slightly after stop has
  // reported.
  EXPECT_TRUE(synctest::eventually([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace zavo::frontend
