// Two devices on one machine, with this build's real core: a word learned on the first is
// offered on the second after they pair and sync through the control socket. With an Avahi
// daemon (ZAVO_TEST_AVAHI=1) both are programs that find each other nearby; without one the
// first device is this test process, which pairs with the program by address.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "frontend/core/core_handle.h"
#include "frontend/core/core_library.h"
#include "frontend/sync/tests/support.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using synctest::eventually;

const fs::path kRealBundle = ZAVO_REAL_BUNDLE;
const fs::path kFixture = fs::path(ZAVO_SOURCE_DIR) / "frontend/sync/tests/fixture";
// Built from two separate picks. SetUp checks that the second device does not offer it beforehand,
// so its later appearance there has to come from the sync.
constexpr const char* kWord = "泥号";

// Just the exact value "1" counts. The two tests skip on opposite answers, so a given environment
// runs one of them.
bool with_daemon() {
  const char* v = std::getenv("ZAVO_TEST_AVAHI");
  return v && std::string(v) == "1";
}

// A bundle like the build's, over the small fixture schema.
fs::path make_bundle(const fs::path& root) {
  // The folders have to exist before the copies, since copy_file does not create parents. A failed
  // copy throws and so fails the test that asked for the bundle.
  fs::path contents = root / "Zavo.app/Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Frameworks");
  fs::create_directories(contents / "SharedSupport");
  fs::copy_file(kRealBundle / "Contents/MacOS/Zavo", contents / "MacOS/Zavo");
  fs::copy_file(kRealBundle / "Contents/Info.plist", contents / "Info.plist");
  fs::copy_file(kRealBundle / "Contents/Frameworks/libzavo_input_core.so",
                contents / "Frameworks/libzavo_input_core.so");
  for (const auto& entry : fs::directory_iterator(kFixture))
    fs::copy_file(entry.path(), contents / "SharedSupport" / entry.path().filename());
  return root / "Zavo.app";
}

// The real core in this process, over one device's user folder.
class LocalCore {
 public:
  // A core that cannot be created leaves ready() false, so callers must check ready() before they
  // compose or read candidates.
  LocalCore(const fs::path& bundle, const fs::path& user) {
    library_ = CoreLibrary::load(bundle / "Contents/Frameworks/libzavo_input_core.so");
    core_ = CoreHandle::create(library_, (bundle / "Contents/SharedSupport").string(), user.string(), nullptr);
    if (!core_) return;
    // RTLD_NOLOAD returns the image that is already loaded and not a second copy with its own
    // state. The symbol is looked up by name and may be absent.
    void* image = dlopen(library_->path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto maintaining = reinterpret_cast<bool (*)(ZavoCore*)>(dlsym(image, "zavo_core_is_maintaining"));
    // The state must have left RUNNING and, where the core can tell, maintenance must be over as
    // well. The wait is bounded at 120 seconds, and its result becomes ready_.
    ready_ = eventually([&] {
      return core_->deploy_state() != ZAVO_DEPLOY_RUNNING && !(maintaining && maintaining(core_->raw()));
    }, 120);
  }
  bool ready() const { return core_ && ready_; }
  const std::shared_ptr<CoreHandle>& core() const { return core_; }

  // Types the letters and, for each text in `picks`, selects it on the current page.
  // Returns the committed text.
  std::string compose(const std::string& letters, const std::vector<std::string>& picks) {
    // Each call uses a fresh session, so no half-typed input carries over from an earlier one.
    auto session = SessionHandle::create(core_);
    if (!session) return "";
    session->activate("test", false);
    std::shared_ptr<Snapshot> snap;
    for (char c : letters) snap = session->process_key(c, 0);
    std::string committed;
    for (const auto& pick : picks) {
      // Looks through the current page alone. If the same text occurs twice, the later position
      // wins, as the loop does not stop at a match.
      int index = -1;
      for (uint32_t i = 0; snap && i < (*snap)->candidate_count; ++i)
        if ((*snap)->candidates[i].text == pick) index = static_cast<int>(i);
      // A missing pick yields an empty result, which then fails the caller's comparison with the
      // expected text.
      if (index < 0) return "";
      // Selects by digit key: index 0 sends '1' and index 2 sends '3', so this reaches the first
      // nine candidates. The new snapshot is the page that the next pick searches.
      snap = session->process_key('1' + index, 0);
      // A pick may commit nothing yet, so the text is gathered over all picks.
      if (snap && (*snap)->commit_text) committed += (*snap)->commit_text;
    }
    session->deactivate();
    return committed;
  }

  // Returns the page shown after the last letter and commits nothing, so asking does not pick a
  // word. A word on a later page counts as not offered.
  std::vector<std::string> candidates(const std::string& letters) {
    auto session = SessionHandle::create(core_);
    std::vector<std::string> out;
    if (!session) return out;
    session->activate("test", false);
    std::shared_ptr<Snapshot> snap;
    for (char c : letters) snap = session->process_key(c, 0);
    for (uint32_t i = 0; snap && i < (*snap)->candidate_count; ++i) out.push_back((*snap)->candidates[i].text);
    session->deactivate();
    return out;
  }

 private:
  std::shared_ptr<CoreLibrary> library_;
  std::shared_ptr<CoreHandle> core_;
  bool ready_ = false;
};

// One running program with its own user folder and session bus.
struct Device {
  // Must be set before start(): the data folder, the temporary folder and the log all derive from
  // it.
  fs::path home;
  fs::path log;
  pid_t pid = -1;

  // Matches the XDG_DATA_HOME given to the program, so a LocalCore opened here works on the same
  // user dictionary as the program.
  fs::path support() const { return home / "xdg/Zavo"; }

  void start(const fs::path& bundle) {
    fs::create_directories(home / "tmp");
    log = home / "zavo.log";
    // The program runs as a child of dbus-run-session, so pid is the wrapper's. A signal meant for
    // the program needs the id from program().
    pid = synctest::spawn("/usr/bin/dbus-run-session", {"--", (bundle / "Contents/MacOS/Zavo").string()},
                          {{"XDG_DATA_HOME", (home / "xdg").string()}, {"TMPDIR", (home / "tmp").string()},
                           {"ZAVO_LOG_STDERR", "1"}},
                          log);
  }
  // The program's own pid, from the file it publishes.
  pid_t program() const {
    std::smatch m;
    // Until the program has written the file the text is empty, the search finds nothing and the
    // result is -1.
    std::string text = synctest::read_text(support() / "zavo_runtime.txt");
    if (std::regex_search(text, m, std::regex("pid=(\\d+)"))) return std::stoi(m[1]);
    return -1;
  }
  // The signal goes to the program, and the wait is for the wrapper, which is this process's
  // direct child and ends once the program has. Resetting pid keeps a second stop() from waiting
  // again.
  void stop() {
    pid_t p = program();
    if (p > 0) kill(p, SIGTERM);
    if (pid > 0) synctest::wait_exit(pid);
    pid = -1;
  }
  // One request through zavo-ctl: status and document.
  std::pair<int, json> ctl(const json& request) const { return ctlText(request.dump()); }
  std::pair<int, json> ctlText(const std::string& request) const {
    std::string out;
    int status = synctest::run(ZAVO_CTL, {request}, {{"XDG_DATA_HOME", (home / "xdg").string()}}, &out);
    // Parsing without exceptions turns empty or broken output into a discarded value. The next
    // line replaces that with {}, so polling code can use value() with a default from the start.
    json doc = json::parse(out, nullptr, false);
    if (!doc.is_object()) doc = json::object();  // not serving yet
    return {status, doc};
  }
  json state() const { return ctl({{"action", "sync.state"}}).second; }
  std::string logText() const { return synctest::read_text(log); }
};

// For a failure message: the files of a user folder outside the build output.
std::string listing(const fs::path& root) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    // Matches on the beginning of the relative path, so anything whose name starts with "build" or
    // "runtime" is left out.
    if (rel.rfind("build", 0) == 0 || rel.rfind("runtime", 0) == 0) continue;
    out += rel + (it->is_regular_file() ? " " + std::to_string(it->file_size()) : "") + "\n";
    // 11 is the length of ".userdb.txt". Those dictionary exports and the numbered logs are
    // printed in full, the other files just by name and size.
    if ((rel.size() > 11 && rel.substr(rel.size() - 11) == ".userdb.txt") || rel.find(".log.") != std::string::npos)
      out += synctest::read_text(it->path());
  }
  return out;
}

bool has_peer(const json& state, const std::string& id) {
  if (!state.is_object() || !state["peers"].is_array()) return false;
  for (const auto& p : state["peers"])
    if (p.value("id", "") == id) return true;
  return false;
}

// Prepares two user folders that differ in one learned phrase. Each test then pairs and syncs the
// devices in its own way and ends with expectWordOnSecondDevice().
class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kRealBundle / "Contents/Frameworks/libzavo_input_core.so"))
      GTEST_SKIP() << "this build has no core library";
    bundle = make_bundle(dir.path / "bundle");
    a.home = dir.path / "a";
    b.home = dir.path / "b";
    // The first device learns a phrase of its own before the program runs. One core at a
    // time: librime is one per process.
    {
      LocalCore learn(bundle, a.support());
      ASSERT_TRUE(learn.ready());
      // Picking one character at a time makes the core commit a combination that it then remembers
      // as a phrase.
      ASSERT_EQ(learn.compose("nihao", {"泥", "号"}), kWord);
      // Checks the premise on the spot: if the first device did not offer its own phrase, a
      // missing word after the sync would say nothing about the sync.
      auto before = learn.candidates("nihao");
      ASSERT_NE(std::find(before.begin(), before.end(), kWord), before.end());
    }
    // The second device has typed too (librime merges only into a user dictionary it has),
    // but never that phrase.
    {
      LocalCore other(bundle, b.support());
      ASSERT_TRUE(other.ready());
      ASSERT_EQ(other.compose("ni", {"尼"}), "尼");
      // The control for the final check: the second device must lack the phrase now, or the test
      // would pass without any sync.
      auto without = other.candidates("nihao");
      ASSERT_EQ(std::find(without.begin(), without.end(), kWord), without.end());
    }
  }
  // Runs after a failed ASSERT too, so a started program does not outlive its test.
  void TearDown() override {
    a.stop();
    b.stop();
  }

  // After the devices synced: the second device offers the word.
  void expectWordOnSecondDevice() {
    // The program must have exited before its folder is opened in this process. A caller with a
    // LocalCore of its own has to close that one first.
    b.stop();
    LocalCore check(bundle, b.support());
    ASSERT_TRUE(check.ready());
    auto offered = check.candidates("nihao");
    EXPECT_NE(std::find(offered.begin(), offered.end(), kWord), offered.end())
        << json(offered).dump() << "\n" << listing(b.support()) << "---\n" << listing(a.support());
  }

  synctest::TempDir dir;
  fs::path bundle;
  Device a, b;
};

TEST_F(TwoDevices, PairNearbyThenSyncAWord) {
  if (!with_daemon()) GTEST_SKIP() << "no Avahi daemon here; the pairing by address runs instead";
  a.start(bundle);
  b.start(bundle);
  std::string idA, idB;
  // Until the program serves requests, state() is {} and the id reads as "", so this waits for
  // both the service and its identity.
  ASSERT_TRUE(eventually([&] { return a.state().value("id", "").rfind("zv", 0) == 0; }, 60)) << a.logText();
  ASSERT_TRUE(eventually([&] { return b.state().value("id", "").rfind("zv", 0) == 0; }, 60)) << b.logText();
  idA = a.state()["id"];
  idB = b.state()["id"];
  ASSERT_NE(idA, idB);

  // The second device opens its pairing page: switch on, look around.
  EXPECT_EQ(b.ctl({{"action", "sync.nearby"}, {"accept", true}}).first, 0);
  EXPECT_EQ(a.ctl({{"action", "sync.nearby"}, {"accept", true}}).first, 0);
  // Results arrive some time after the search starts, so the request is repeated. An error status
  // counts as not found yet.
  bool found = eventually([&] {
    auto [status, doc] = a.ctl({{"action", "sync.discover"}});
    if (status != 0) return false;
    for (const auto& n : doc["nearby"])
      if (n["id"] == idB) return true;
    return false;
  }, 60);
  ASSERT_TRUE(found) << a.state().dump() << a.logText();
  EXPECT_EQ(b.ctl({{"action", "sync.discover"}}).first, 0);

  auto [pairStatus, pairDoc] = a.ctl({{"action", "sync.pair"}, {"peer", idB}});
  ASSERT_EQ(pairStatus, 0) << pairDoc.dump();
  EXPECT_EQ(pairDoc["pairing"], true);
  json promptA, promptB;
  // The prompt defaults to null, which is not an object, so this waits for both sides. The outer
  // variables keep the documents that passed, and the comparisons below use exactly those.
  ASSERT_TRUE(eventually([&] {
    promptA = a.state().value("prompt", json());
    promptB = b.state().value("prompt", json());
    return promptA.is_object() && promptB.is_object();
  }, 60)) << a.state().dump() << b.state().dump() << b.logText();
  // Each side shows the same code and names the other one, which is what a user would compare
  // before accepting.
  EXPECT_EQ(promptA["code"], promptB["code"]);
  EXPECT_EQ(promptA["peer"], idB);
  EXPECT_EQ(promptB["peer"], idA);

  EXPECT_EQ(b.ctl({{"action", "sync.confirm"}, {"peer", idA}, {"accept", true}}).first, 0);
  EXPECT_EQ(a.ctl({{"action", "sync.confirm"}, {"peer", idB}, {"accept", true}}).first, 0);
  // Accepting is answered before the pairing is finished, so the peer lists are polled on both
  // sides.
  ASSERT_TRUE(eventually([&] { return has_peer(a.state(), idB) && has_peer(b.state(), idA); }, 60))
      << a.state().dump() << b.state().dump();
  EXPECT_EQ(a.state()["pairing"], false);

  auto [nowStatus, nowDoc] = a.ctl({{"action", "sync.now"}, {"peer", idB}});
  ASSERT_EQ(nowStatus, 0) << nowDoc.dump();
  json last;
  // sync.now returns before the transfer ends. The end shows as a notice together with an empty
  // busy list; checking the notice alone could catch a sync that is still running.
  ASSERT_TRUE(eventually([&] {
    json s = a.state();
    if (!s["notices"].is_array() || s["notices"].empty() || !s["busy"].empty()) return false;
    last = s["notices"].back();
    return true;
  }, 120)) << a.state().dump() << a.logText();
  EXPECT_EQ(last["ok"], true) << last.dump();
  // Tells the result of the sync from that of a pairing.
  EXPECT_EQ(last["pair"], false);
  EXPECT_EQ(last["peer"], idB);

  // A wrong request and an unknown action through the tool.
  auto [badStatus, badDoc] = a.ctlText("{\"action\":");
  // The malformed text goes through ctlText because ctl() can send nothing but valid JSON. It
  // gives status 1 with an error document, and an unknown action gives 4.
  EXPECT_EQ(badStatus, 1);
  EXPECT_EQ(badDoc, json::parse(R"({"error":"请求格式无效"})"));
  EXPECT_EQ(a.ctl({{"action", "sync.nonsense"}}).first, 4);

  a.stop();
  expectWordOnSecondDevice();
}

// What the in-process device's sync service reports.
struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> seen;
  // A plain function for the C interface; self is the user pointer given to zavo_sync_create. The
  // lock is needed because the test thread searches the list while events may arrive on another
  // thread.
  static void callback(void* self, const char* name, const char* text) {
    auto* events = static_cast<Events*>(self);
    std::lock_guard lock(events->mutex);
    events->seen.emplace_back(name, json::parse(text, nullptr, false));
  }
  // Returns a copy of the earliest event of that name, so the caller holds no lock and a later
  // event of the same name does not change the answer.
  std::optional<json> find(const std::string& name) {
    std::lock_guard lock(mutex);
    for (const auto& [n, body] : seen)
      if (n == name) return body;
    return std::nullopt;
  }
};

TEST_F(TwoDevices, WithoutDiscoveryPairAndSyncByAddress) {
  if (with_daemon()) GTEST_SKIP() << "Avahi runs here; the nearby pairing covers this";
  b.start(bundle);
  ASSERT_TRUE(eventually([&] { return b.state().value("id", "").rfind("zv", 0) == 0; }, 60)) << b.logText();
  const std::string idB = b.state()["id"];
  std::smatch m;
  std::string log;
  // The match refers to positions inside log, so log lives outside the lambda and must stay
  // unchanged until the port has been read from m[1].
  ASSERT_TRUE(eventually([&] {
    log = b.logText();
    return std::regex_search(log, m, std::regex("sync listening on (\\d+)"));
  }, 30));
  const int portB = std::stoi(m[1]);

  // Discovery is off without a daemon; the pairing page still opens the pairing window.
  auto [nearbyStatus, nearbyDoc] = b.ctl({{"action", "sync.nearby"}, {"accept", true}});
  EXPECT_EQ(nearbyStatus, 0);
  EXPECT_EQ(nearbyDoc["nearby_on"], true);
  // The search request is answered but does not start a search, while the nearby switch above
  // still reads as on.
  EXPECT_EQ(b.ctl({{"action", "sync.discover"}}).second["searching"], false);
  EXPECT_TRUE(eventually([&] { return b.logText().find("nearby discovery is off") != std::string::npos; }, 10));

  {
    // The first device is this process: the real core and its sync entry points.
    LocalCore local(bundle, a.support());
    ASSERT_TRUE(local.ready());
    const ZavoCoreApi& api = local.core()->api();
    // The service gets a pointer to this object, so it must outlive sync, which is destroyed at
    // the end of the block.
    Events events;
    ZavoSync* sync = nullptr;
    ASSERT_EQ(api.zavo_sync_create(local.core()->raw(), "test", "linux", &Events::callback, &events, &sync), 0u);
    int32_t port = 0;
    ASSERT_EQ(api.zavo_sync_start(sync, 0, &port), 0u);
    char* identity = nullptr;
    ASSERT_EQ(api.zavo_sync_identity_json(sync, &identity), 0u);
    // The id is copied out of the parsed document before the core's string is released on the next
    // line.
    const std::string idA = json::parse(identity)["id"];
    api.zavo_string_free(identity);

    ASSERT_EQ(api.zavo_sync_pair_device(sync, "127.0.0.1", portB, false, idB.c_str()), 0u);
    json prompt;
    // Both ends must have reached the code: the program shows it as a prompt, this process
    // receives it as an event.
    ASSERT_TRUE(eventually([&] {
      prompt = b.state().value("prompt", json());
      return prompt.is_object() && events.find("pair_code");
    }, 60)) << b.logText();
    EXPECT_EQ(prompt["peer"], idA);
    EXPECT_EQ(prompt["code"], (*events.find("pair_code"))["code"]);
    EXPECT_EQ(b.ctl({{"action", "sync.confirm"}, {"peer", idA}, {"accept", true}}).first, 0);
    EXPECT_EQ(api.zavo_sync_confirm(sync, idB.c_str(), true), 0u);
    ASSERT_TRUE(eventually([&] { return has_peer(b.state(), idA) && events.find("paired"); }, 60));

    // Host and port are passed explicitly, as there is no discovery here that could look the peer
    // up.
    ASSERT_EQ(api.zavo_sync_now(sync, idB.c_str(), "127.0.0.1", portB), 0u);
    ASSERT_TRUE(eventually([&] { return events.find("synced").has_value(); }, 120));
    EXPECT_EQ((*events.find("synced"))["ok"], true) << events.find("synced")->dump();
    // The other side reports its own result, possibly later than the "synced" event here, so it is
    // polled separately.
    ASSERT_TRUE(eventually([&] {
      json s = b.state();
      return s["notices"].is_array() && !s["notices"].empty();
    }, 30));
    EXPECT_EQ(b.state()["notices"].back()["ok"], true) << b.state().dump();
    api.zavo_sync_destroy(sync);
  }
  // Called after the block, when the in-process core is gone, because the check opens another one.
  expectWordOnSecondDevice();
}

}  // namespace
}  // namespace zavo::frontend
