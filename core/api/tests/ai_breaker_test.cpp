#include "core/api/ai_breaker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/api/tests/harness.h"

namespace zavo::input {
namespace {

using test::TempDir;

struct Rig {
  TempDir dir;
  int64_t now = 1'700'000'000'000;
  std::vector<bool> allowed;
  std::vector<int64_t> pauses;
  std::vector<bool> stalls;
  int changes = 0;
  double stall = 0;
  bool busy = false;

  std::unique_ptr<AiBreaker> make(bool crash_trip, const std::string& build = "0.1.0-abc") {
    BreakerPolicy policy;
    policy.crash_trip = crash_trip;
    AiBreaker::Hooks hooks;
    hooks.clock = [this] { return now; };
    hooks.on_allowed = [this](bool v) { allowed.push_back(v); };
    hooks.on_pause = [this](int64_t ms) { pauses.push_back(ms); };
    hooks.on_stall = [this](bool v) { stalls.push_back(v); };
    hooks.stall_probe = [this] { return stall; };
    hooks.busy_probe = [this] { return busy; };
    hooks.on_change = [this] { ++changes; };
    return std::make_unique<AiBreaker>(dir.str(), build, true, policy, hooks);
  }
  std::string file(const char* name) {
    std::ifstream in(dir.path() / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const char* name, const std::string& text) { std::ofstream(dir.path() / name) << text; }
};

TEST(AiBreaker, CrashesWhileAllowedTripAfterThreeStarts) {
  Rig rig;
  // The first run leaves "A" behind; each of the next three finds it and counts a crash.
  for (int run = 0; run <= 3; ++run) {
    auto b = rig.make(true);
    EXPECT_TRUE(b->start());
    EXPECT_EQ(rig.file("zavo_ai_run").substr(0, 1), run == 3 ? "R" : "A");
    EXPECT_EQ(b->status().trip, run == 3 ? 1 : 0) << run;
    // The process dies here: no clean exit.
  }
  const std::string state = rig.file("zavo_ai_breaker.txt");
  EXPECT_EQ(state.rfind("# Zavo AI 熔断状态，由输入法维护。删除本文件等于手动恢复\nversion=2\nbuild=0.1.0-abc\n", 0), 0u);
  EXPECT_NE(state.find("\ncrashes=3\ntrip=1\n"), std::string::npos) << state;
  EXPECT_NE(state.find("total_crashes=3\ntotal_trips=1\ntotal_stalls=0\n"), std::string::npos);

  // A new build starts afresh.
  auto fresh = rig.make(true, "0.1.0-def");
  fresh->start();
  EXPECT_EQ(fresh->status().trip, 0);
  EXPECT_EQ(fresh->status().consecutive_crashes, 0u);
}

TEST(AiBreaker, WithoutCrashTripOnlyTotalsGrowAndCleanExitsAreNoCrash) {
  Rig rig;
  for (int run = 0; run < 3; ++run) rig.make(false)->start();
  auto b = rig.make(false);
  b->start();
  EXPECT_EQ(b->status().trip, 0);
  EXPECT_EQ(b->status().consecutive_crashes, 0u);
  EXPECT_EQ(b->status().total_crashes, 3u);
  b->clean_exit();
  EXPECT_EQ(rig.file("zavo_ai_run").substr(0, 2), "C\n");
  b->on_outcome(kOutcomeTimeout);  // ignored after the clean exit
  EXPECT_EQ(b->status().total_timeouts, 0u);
  auto next = rig.make(false);
  next->start();
  EXPECT_EQ(next->status().total_crashes, 3u);
  EXPECT_EQ(next->mark_planned_exit(), 2);
  EXPECT_EQ(rig.file("zavo_ai_run").substr(0, 1), "P");
}

TEST(AiBreaker, TimeoutsPauseWithGrowingLengths) {
  Rig rig;
  auto b = rig.make(false);
  b->start();
  for (int i = 0; i < 5; ++i) b->on_outcome(kOutcomeTimeout);
  EXPECT_TRUE(rig.pauses.empty());
  b->on_outcome(kOutcomeTimeout);
  b->on_outcome(kOutcomeTimeout);  // still in backoff: the next pause at once
  for (int i = 0; i < 4; ++i) b->on_outcome(kOutcomeTimeout);
  EXPECT_EQ(rig.pauses, (std::vector<int64_t>{5000, 10000, 20000, 40000, 60000, 60000}));
  auto s = b->status();
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.busy_until, rig.now + 60000);
  rig.now += 60000;
  EXPECT_FALSE(b->status().busy);
  EXPECT_EQ(b->status().busy_until, 0);
  b->on_outcome(kOutcomeOk);
  EXPECT_EQ(rig.pauses.back(), 0);
  EXPECT_EQ(b->status().pause_level, 0);
  EXPECT_EQ(b->status().total_timeouts, 11u);
}

TEST(AiBreaker, StalledJobFaultsTheEngineUntilItStops) {
  Rig rig;
  auto b = rig.make(false);
  b->start();
  rig.stall = 10000;
  b->on_outcome(kOutcomeTimeout);
  EXPECT_EQ(b->status().trip, 2);
  EXPECT_EQ(rig.stalls, std::vector<bool>{true});
  EXPECT_TRUE(b->status().allowed);  // a stall keeps the allowance
  rig.busy = true;
  b->on_outcome(kOutcomeOk);
  EXPECT_EQ(b->status().trip, 2);
  rig.busy = false;
  b->on_activate();
  EXPECT_EQ(b->status().trip, 0);
  EXPECT_EQ(rig.stalls, (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.pauses.back(), 60000);
  EXPECT_EQ(b->status().pause_level, 5);
  // A stall is never written to the state file.
  EXPECT_NE(rig.file("zavo_ai_breaker.txt").find("\ntrip=0\n"), std::string::npos);
}

TEST(AiBreaker, StateFileIsReadLineByLine) {
  Rig rig;
  rig.write("zavo_ai_breaker.txt",
            "junk\nbuild=not-a-number\nenabled=yes\ncrashes=-4\ntrip=2\ntotal_trips=7\n");
  auto b = rig.make(true, "not-a-number");
  b->start();
  const auto s = b->status();
  EXPECT_TRUE(s.user_enabled);
  EXPECT_EQ(s.consecutive_crashes, 0u);
  EXPECT_EQ(s.trip, 0);
  EXPECT_EQ(s.total_trips, 7u);
}

TEST(AiBreaker, UserSwitchAndResetAnnounceEachChangeOnce) {
  Rig rig;
  auto b = rig.make(false);
  b->start();
  EXPECT_EQ(rig.allowed, std::vector<bool>{true});
  const std::string before = rig.file("zavo_ai_breaker.txt");
  b->set_user_enabled(true);  // unchanged: nothing
  EXPECT_EQ(rig.changes, 0);
  b->set_user_enabled(false);
  EXPECT_EQ(rig.changes, 1);
  EXPECT_EQ(rig.allowed, (std::vector<bool>{true, false}));
  EXPECT_NE(rig.file("zavo_ai_breaker.txt").find("\nenabled=0\n"), std::string::npos);
  EXPECT_EQ(rig.file("zavo_ai_run").substr(0, 1), "R");
  b->set_user_enabled(true);
  EXPECT_EQ(rig.changes, 2);
  for (int i = 0; i < 6; ++i) b->on_outcome(kOutcomeTimeout);
  const int after_pause = rig.changes;
  b->reset();
  EXPECT_EQ(rig.changes, after_pause + 1);
  EXPECT_EQ(b->status().pause_level, 0);

  const std::string json = b->diagnostics_json();
  EXPECT_EQ(json.rfind("{\"available\":true,\"user_enabled\":true,\"allowed\":true,\"trip\":\"none\","
                       "\"busy\":false,\"busy_until_unix_ms\":0,\"pause_level\":0,",
                       0),
            0u)
      << json;
  EXPECT_NE(json.find(",\"crash_threshold\":3,\"soft_threshold\":6,\"hang_ms\":10000,\"persisted\":true}"),
            std::string::npos);
}

TEST(AiBreaker, EmptyStateFolderPersistsNothing) {
  AiBreaker b("", "x", true, BreakerPolicy{}, AiBreaker::Hooks{});
  EXPECT_FALSE(b.start());
  EXPECT_FALSE(b.status().persisted);
  EXPECT_NE(b.diagnostics_json().find("\"persisted\":false"), std::string::npos);
  EXPECT_LT(b.mark_planned_exit(), 0);
}

}  // namespace
}  // namespace zavo::input
