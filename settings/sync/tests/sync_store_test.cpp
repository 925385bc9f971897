// The sync store against a scripted control server: reading states, notices into toasts,
// refused actions, the polling cadence on the test loop's clock, and the in-flight rule.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "platform/runtime/test_loop.h"
#include "settings/store/services.h"
#include "settings/sync/sync_store.h"
#include "settings/sync/tests/scripted_control_server.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::errorAnswer;
using test::ScriptedControlServer;
using test::stateAnswer;
using test::TempDir;
using Toasts = std::vector<std::pair<std::string, AppToast::Style>>;

// Each test gets a fresh loop, folder and toast source. Tests make their stores as locals, so a
// store is gone before TearDown drains what is left and takes the loop away.
class SyncStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::application<QCoreApplication>();
    platform::set_main_loop(&loop);
    QObject::connect(&toasts, &AppToast::shown, [this](const QString& text, int style) {
      shown.push_back({text.toStdString(), static_cast<AppToast::Style>(style)});
    });
  }
  void TearDown() override {
    drain();
    platform::set_main_loop(nullptr);
  }
  // Runs the loop until `done` holds (answers come back from worker threads).
  bool pump(const std::function<bool()>& done) {
    // The deadline runs on the real clock because answers come from worker threads. The timers of
    // the store move only when a test calls loop.advance, so pumping does not trigger a poll by
    // itself.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      loop.run_ready();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Used before checking that something did not happen, where there is no condition to pump for.
  // Twenty rounds with 2 ms sleeps give a stray request or answer at least 40 ms to turn up.
  void drain() {
    for (int i = 0; i < 20; ++i) {
      loop.run_ready();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The empty transport makes the store use the control socket under dir.path, the folder most
  // server tests also give to their scripted server.
  std::unique_ptr<SyncStore> makeStore() {
    return std::make_unique<SyncStore>(dir.path, SyncStore::Transport{}, &toasts);
  }

  platform::TestLoop loop;
  TempDir dir;
  AppToast toasts;
  Toasts shown;
};

// The peer is the same for every notice, so rows differ by number, outcome, text and the pair
// flag.
json notice(int64_t seq, bool ok, const std::string& text, bool pair = false) {
  return {{"seq", seq}, {"peer", "p"}, {"ok", ok}, {"text", text}, {"pair", pair}};
}
json withNotices(std::vector<json> notices) {
  return {{"name", "desk"}, {"notices", notices}};
}

TEST_F(SyncStoreTest, NoticesShowOnlyTheNewestOnce) {
  struct Step {
    std::vector<json> notices;
    Toasts expected;
  };
  // The steps of a row go to one store in order, so the highest number seen carries over from step
  // to step. lastSeq is checked after the last one.
  struct Row {
    const char* name;
    std::vector<Step> steps;
    int64_t lastSeq;
  };
  using S = AppToast::Style;
  // In the third row the first state sets the mark to 4 without a toast. The next state brings 4,
  // 5 and 6, and just 6 is shown, even though 5 is a failure. The last state repeats 5 and 6,
  // neither above 6, so it is silent. In the restart row the mark stays at 7 through 1, 2 and a
  // second 7, and 8 is the first to show.
  const Row rows[] = {
      {"the first state is never shown",
       {{{notice(3, true, "old"), notice(4, false, "older")}, {}}},
       4},
      {"no notices at first, then seq 1",
       {{{}, {}}, {{notice(1, true, "")}, {{"同步完成", S::success}}}},
       1},
      {"seq 5 and 6 after 4: only 6",
       {{{notice(4, true, "x")}, {}},
        {{notice(4, true, "x"), notice(5, false, "five"), notice(6, true, "来自笔记本的 12 条")},
         {{"来自笔记本的 12 条", S::success}}},
        {{notice(5, false, "five"), notice(6, true, "again")}, {}}},
       6},
      {"a restart numbers from 1: silent until past 7",
       {{{notice(7, true, "x")}, {}},
        {{notice(1, true, "a"), notice(2, false, "b")}, {}},
        {{notice(7, true, "seven")}, {}},
        {{notice(8, false, "网络断开")}, {{"同步失败：网络断开", S::error}}}},
       8},
      {"pair wins over ok",
       {{{}, {}}, {{notice(1, true, "对方拒绝", true)}, {{"配对没有完成：对方拒绝", S::error}}}},
       1},
      {"a notice without a number takes no part",
       {{{}, {}}, {{json{{"ok", true}, {"text", "nope"}}, notice(2, true, "yes")},
                   {{"yes", S::success}}}},
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto store = makeStore();
    for (const Step& step : row.steps) {
      // Cleared for each step, so the comparison covers the toasts of this parse alone.
      shown.clear();
      store->parse(withNotices(step.notices));
      EXPECT_EQ(shown, step.expected);
    }
    EXPECT_EQ(store->lastSeq(), row.lastSeq);
  }
}

TEST_F(SyncStoreTest, ReadsTheStateDocument) {
  auto store = makeStore();
  // Several values have the wrong type on purpose. The text "yes" leaves userdb at its default of
  // on and searching off, the number 7 is dropped from busy, and the 3 for p2 is dropped from
  // progress. The repeated p1 in busy counts once.
  store->parse(json::parse(R"({
    "id": "me", "name": "书房台式机",
    "peers": [{"id": "p1", "name": "笔记本", "platform": "macos", "role": "host",
               "userdb": false, "last_ms": 1.5e12, "last_ok": true, "addr": "10.0.0.2:1"},
              {"id": "p2", "userdb": "yes"}],
    "nearby": [{"id": "n1", "name": "ipad"}, {"id": "n2", "name": "Zeta"},
               {"id": "n3", "name": "ipad", "platform": "android"}, {"id": "n4", "name": "Ärger"}],
    "busy": ["p1", "p1", 7], "progress": {"p1": "merge", "p2": 3},
    "pairing": true, "searching": "yes", "nearby_on": true,
    "prompt": {"peer": "n1", "name": "ipad", "code": "123456", "role": "client"}})"));
  EXPECT_EQ(store->myName(), "书房台式机");
  ASSERT_EQ(store->peers().size(), 2u);
  const SyncPeer& p1 = store->peers()[0];
  EXPECT_TRUE(p1.host);
  EXPECT_FALSE(p1.userdb);
  EXPECT_DOUBLE_EQ(p1.lastMs, 1.5e12);
  // A record without the options has all five on; without "role" it is not the host.
  const SyncPeer& p2 = store->peers()[1];
  EXPECT_TRUE(p2.userdb && p2.cold && p2.recent && p2.mapping && p2.config);
  EXPECT_FALSE(p2.host);
  EXPECT_EQ(p2.lastMs, 0);
  // Code point order: upper-case Latin before lower-case, equal names keep their order.
  std::vector<std::string> ids;
  // By first letter this is Z (U+005A), then i (U+0069) twice, then Ä (U+00C4). A locale-aware
  // sort would put Ärger first and fail here.
  for (const auto& n : store->nearby()) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"n2", "n1", "n3", "n4"}));
  EXPECT_EQ(store->busy(), std::set<std::string>{"p1"});
  EXPECT_EQ(store->progress(), (std::map<std::string, std::string>{{"p1", "merge"}}));
  EXPECT_TRUE(store->pairing());
  EXPECT_FALSE(store->searching());
  EXPECT_TRUE(store->nearbyOn());
  ASSERT_TRUE(store->prompt());
  EXPECT_EQ(store->prompt()->code, "123456");
  EXPECT_FALSE(store->prompt()->host);
  EXPECT_EQ(store->progressText("p1"), "正在合并数据…");
  // p2 has no usable progress entry, so it gets the general text.
  EXPECT_EQ(store->progressText("p2"), "正在同步…");
  // The peer carries nothing but an id, so the match with the nearby list cannot depend on its
  // name.
  EXPECT_TRUE(store->isNear(SyncPeer{.id = "n3"}));

  // A state without a prompt clears it.
  store->parse(json::object());
  EXPECT_FALSE(store->prompt());
}

TEST_F(SyncStoreTest, AnswersChangeAvailabilityAndToasts) {
  using S = AppToast::Style;
  struct Row {
    const char* name;
    std::optional<UserDictControlIPC::Response> response;  // none: the channel failed
    bool available;
    std::optional<std::string> error;
    Toasts toasts;
  };
  // A refusal with status 1 or 4 keeps the store available and shows its message as a toast.
  // Status 3 and a failed channel make it unavailable and set the error without a toast. A refusal
  // whose body cannot be read leaves both the error and the toasts empty.
  const Row rows[] = {
      {"refused while available", errorAnswer(1, "设置没有保存"), true, "设置没有保存",
       {{"设置没有保存", S::error}}},
      {"status 3 goes unavailable silently", errorAnswer(3, "设置没有保存"), false, "设置没有保存",
       {}},
      {"unknown action", errorAnswer(4, "未知的控制动作"), true, "未知的控制动作",
       {{"未知的控制动作", S::error}}},
      {"refusal without text", UserDictControlIPC::Response{1, "not json"}, true, std::nullopt, {}},
      {"no input method", std::nullopt, false,
       "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto store = makeStore();
    // Seeds a name that the result applied below must leave in place.
    store->parse(json::parse(R"({"name": "desk", "peers": [{"id": "p"}]})"));
    shown.clear();
    SyncStore::Result result;
    if (row.response) result.response = row.response;
    else result.error = UserDictControlIPC::ClientError::unavailable();
    store->apply(result);
    EXPECT_EQ(store->available(), row.available);
    EXPECT_EQ(store->error(), row.error);
    EXPECT_EQ(shown, row.toasts);
    EXPECT_EQ(store->myName(), "desk");  // failures carry no state
  }

  // Malformed json with status 0 resets the mirrored fields.
  auto store = makeStore();
  store->parse(json::parse(R"({"name": "desk", "peers": [{"id": "p"}], "pairing": true,
                              "prompt": {"peer": "x", "code": "1"}})"));
  // Status 0 counts as an answer even when its body cannot be parsed, so the store stays available
  // while its fields fall back to empty.
  store->apply({UserDictControlIPC::Response{0, "{broken"}, std::nullopt});
  EXPECT_TRUE(store->available());
  EXPECT_EQ(store->myName(), "");
  EXPECT_TRUE(store->peers().empty());
  EXPECT_FALSE(store->pairing());
  EXPECT_FALSE(store->prompt());
}

TEST_F(SyncStoreTest, RequestsCarryTheirMembers) {
  // The script gives the same empty state to every action, because this test looks only at what
  // the server received.
  ScriptedControlServer server(dir.path, [](const auto&) { return stateAnswer("{}"); });
  auto store = makeStore();
  store->confirm(true);  // no prompt: nothing is sent
  store->parse(json::parse(R"({"prompt": {"peer": "n1", "code": "123456"}})"));
  store->confirm(false);
  EXPECT_FALSE(store->prompt());  // cleared before the answer
  SyncPeer peer{.id = "p1"};
  store->setPeer(peer, {{"cold", false}});
  store->setPeer(peer, {{"bad", std::string("\xff")}});  // not UTF-8: cannot be written
  // Three requests are due: one confirm and two set_peer. The drain after the wait gives a wrongly
  // sent fourth, such as one from the first confirm, time to arrive before the exact count is
  // checked.
  ASSERT_TRUE(server.waitFor(3));
  drain();
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Each request has its own connection and worker, so the order of arrival is not fixed. The
  // options are collected by content and looked up afterwards.
  std::map<std::string, std::string> prefs;
  for (const auto& r : requests) {
    if (r.action == "sync.confirm") {
      EXPECT_EQ(r.peer, "n1");
      EXPECT_EQ(r.accept, false);
    } else {
      EXPECT_EQ(r.action, "sync.set_peer");
      EXPECT_EQ(r.peer, "p1");
      prefs[*r.prefs] = r.action;
    }
  }
  EXPECT_TRUE(prefs.count(R"({"cold":false})"));
  // The options that could not be written still went out, as an empty object.
  EXPECT_TRUE(prefs.count("{}"));
}

TEST_F(SyncStoreTest, PollsFasterWhileBusyAndNeverStacksStateRequests) {
  // Only the answer to "sync.now" lists a busy peer, so the store is idle after any other answer
  // until the script is replaced below.
  ScriptedControlServer server(dir.path, [](const ScriptedControlServer::Request& r) {
    if (r.action == "sync.now") return stateAnswer(R"({"name": "desk", "busy": ["p1"]})");
    return stateAnswer(R"({"name": "desk"})");
  });
  auto store = makeStore();
  // Counts polls alone, while waitFor counts every request. The totals awaited below are 1 for the
  // discover, 2 and 3 for two polls, 4 for "sync.now", 5 for the held poll and 6 for the second
  // discover.
  auto states = [&] {
    size_t n = 0;
    for (const auto& a : server.actions()) n += a == "sync.state";
    return n;
  };
  store->appear();
  // Set by appear itself, before any answer. The answer has no searching member, which turns it
  // off again.
  EXPECT_TRUE(store->searching());
  ASSERT_TRUE(server.waitFor(1));
  EXPECT_EQ(server.actions()[0], "sync.discover");
  ASSERT_TRUE(pump([&] { return store->myName() == "desk"; }));
  EXPECT_FALSE(store->searching());

  loop.advance(platform::Millis(200));  // first tick
  ASSERT_TRUE(server.waitFor(2));
  ASSERT_TRUE(pump([&] { return !store->inFlight(); }));
  EXPECT_EQ(states(), 1u);
  // Stopping 1 ms short and then adding it pins the idle interval to exactly one second.
  loop.advance(platform::Millis(999));  // idle: the next tick is a second later
  drain();
  EXPECT_EQ(states(), 1u);
  loop.advance(platform::Millis(1));
  ASSERT_TRUE(server.waitFor(3));
  EXPECT_EQ(states(), 2u);
  ASSERT_TRUE(pump([&] { return !store->inFlight(); }));

  // A poll held by the server: ticks send nothing, an action goes at once.
  server.holdState(true);
  store->syncNow(SyncPeer{.id = "p1"});
  // The loop has not run since syncNow, so the busy mark and the progress text come from the call
  // and not from the server's answer.
  EXPECT_EQ(store->busy(), std::set<std::string>{"p1"});
  EXPECT_EQ(store->progressText("p1"), "正在连接…");
  ASSERT_TRUE(server.waitFor(4));
  loop.advance(platform::Millis(200));  // moved to 0.2 s by syncNow
  ASSERT_TRUE(server.waitFor(5));
  EXPECT_EQ(states(), 3u);
  EXPECT_TRUE(store->inFlight());
  // Five steps of 200 ms cover a full second, enough for a tick at either cadence, yet the count
  // stays at 3 because the held poll is still in flight.
  for (int i = 0; i < 5; ++i) loop.advance(platform::Millis(200));
  drain();
  EXPECT_EQ(states(), 3u);
  store->send(SyncStore::request("sync.discover"));
  ASSERT_TRUE(server.waitFor(6));
  // The held poll is now answered without a busy list, which makes the store idle again before the
  // next tick.
  server.holdState(false);
  ASSERT_TRUE(pump([&] { return !store->inFlight(); }));

  // Busy from an answer: the tick after it keeps the 0.2 s cadence.
  server.setScript([](const auto&) { return stateAnswer(R"({"busy": ["p1"]})"); });
  size_t before = states();
  loop.advance(platform::Millis(200));  // idle at this tick: the next one is a second away
  ASSERT_TRUE(pump([&] { return states() == before + 1 && !store->inFlight(); }));
  // The answer that reported p1 busy came after its tick had already set the next one a second
  // ahead. So the polls fall at 0, 1000 and 1200 ms: the long gap runs out first, and the tick at
  // 1000 ms is the first to see the busy peer.
  loop.advance(platform::Millis(999));
  drain();
  EXPECT_EQ(states(), before + 1);
  loop.advance(platform::Millis(1));
  ASSERT_TRUE(pump([&] { return states() == before + 2 && !store->inFlight(); }));
  loop.advance(platform::Millis(200));
  ASSERT_TRUE(pump([&] { return states() == before + 3 && !store->inFlight(); }));

  store->stopPolling();
  EXPECT_FALSE(store->hasTimer());
  // Stopping removes the timer but does not take back a poll already sent, so that one must finish
  // before the requests are counted.
  ASSERT_TRUE(pump([&] { return !store->inFlight(); }));
  size_t stopped = server.requests().size();
  // Three seconds would hold three idle ticks or fifteen busy ones, so a surviving timer would
  // show in the count.
  loop.advance(platform::Millis(3000));
  drain();
  EXPECT_EQ(server.requests().size(), stopped);
}

TEST_F(SyncStoreTest, AnswersFromTheServerReachTheFields) {
  ScriptedControlServer server(dir.path, [](const ScriptedControlServer::Request& r) {
    if (r.action == "sync.forget") return errorAnswer(1, "取消配对失败");
    return stateAnswer(R"({"name": "desk", "notices": [{"seq": 2, "ok": true}]})");
  });
  auto store = makeStore();
  store->send(SyncStore::request("sync.state"));
  ASSERT_TRUE(pump([&] { return store->myName() == "desk"; }));
  EXPECT_EQ(store->lastSeq(), 2);
  // The notice with number 2 came with the first state this store read, so it moves the mark
  // without a toast.
  EXPECT_TRUE(shown.empty());
  auto forget = SyncStore::request("sync.forget");
  forget.peer = "p";
  store->send(forget);
  // Over the real socket, a refusal with status 1 ends as a toast with the server's message and
  // leaves the store available.
  ASSERT_TRUE(pump([&] { return !shown.empty(); }));
  EXPECT_EQ(shown[0].first, "取消配对失败");
  EXPECT_TRUE(store->available());
}

// The link leads to a live server that would answer if the store followed it. The error is the
// same as with no input method running, and the empty request list shows that the store gave up
// before sending anything.
TEST_F(SyncStoreTest, ASocketThatIsALinkIsNotTalkedTo) {
  TempDir elsewhere;
  ScriptedControlServer server(elsewhere.path, [](const auto&) { return stateAnswer("{}"); });
  fs::create_symlink(elsewhere / "control.sock", dir / "control.sock");
  auto store = makeStore();
  store->send(SyncStore::request("sync.state"));
  ASSERT_TRUE(pump([&] { return !store->available(); }));
  EXPECT_EQ(store->error(), "未连接到 Zavo 输入法进程，请先切换到 Zavo 输入法后再试。");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zavo::settings
