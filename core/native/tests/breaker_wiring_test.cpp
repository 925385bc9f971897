// The breaker against a live engine: its hooks drive the engine, the engine's wait observer
// feeds it, and a process killed while inference was allowed counts as a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <thread>

#include "core/api/ai_breaker.h"
#include "core/pipeline/engine/tests/decode_rig.h"
#include "core/pipeline/engine/tests/fake_models.h"

namespace zavo::input {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeSource;
using testing::Script;
using testing::eventually;

fs::path fresh_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Starts a breaker in a child process and kills it there with SIGKILL.
void start_and_kill(const fs::path& dir, const std::string& build) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    BreakerPolicy policy;
    policy.crash_trip = true;
    AiBreaker b(dir.string(), build, true, policy, {});
    b.start();
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(read_file(dir / "zavo_ai_run"), "A\n");
}

TEST(BreakerWiring, ThreeKilledRunsTripAndANewBuildClears) {
  const fs::path dir = fresh_dir("breaker_kill");
  for (int i = 0; i < 3; ++i) start_and_kill(dir, "0.1.0-aaaa");
  BreakerPolicy policy;
  policy.crash_trip = true;
  {
    std::vector<bool> allowed;
    AiBreaker::Hooks hooks;
    hooks.on_allowed = [&](bool v) { allowed.push_back(v); };
    AiBreaker b(dir.string(), "0.1.0-aaaa", true, policy, std::move(hooks));
    b.start();
    EXPECT_EQ(b.status().trip, 1);
    EXPECT_EQ(b.status().consecutive_crashes, 3u);
    EXPECT_FALSE(b.status().allowed);
    EXPECT_EQ(allowed, std::vector<bool>{false});
    EXPECT_EQ(read_file(dir / "zavo_ai_run"), "R\n");
    const std::string state = read_file(dir / "zavo_ai_breaker.txt");
    EXPECT_NE(state.find("trip=1\n"), std::string::npos) << state;
    b.clean_exit();
  }
  // a planned exit is no crash
  {
    AiBreaker b(dir.string(), "0.1.0-bbbb", true, policy, {});
    b.start();
    EXPECT_EQ(b.status().trip, 0);
    EXPECT_TRUE(b.status().allowed);
    EXPECT_EQ(b.mark_planned_exit(), 2);
  }
  EXPECT_EQ(read_file(dir / "zavo_ai_run"), "P\n");
  AiBreaker b(dir.string(), "0.1.0-bbbb", true, policy, {});
  b.start();
  EXPECT_EQ(b.status().consecutive_crashes, 0u);
  b.clean_exit();
  fs::remove_all(dir);
}

// A planned exit may be marked from the signal thread while the core is being torn down: each
// mark lands in the run marker or is refused once the destructor closed it, and never reaches a
// file that took over the freed descriptor.
TEST(BreakerWiring, PlannedExitRacesTheDestructorSafely) {
  const fs::path dir = fresh_dir("breaker_race");
  const fs::path other = dir / "other";
  const int other_fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(other_fd, 0);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    // The storage outlives the destructor, so the writer can be inside a mark while it runs.
    alignas(AiBreaker) unsigned char storage[sizeof(AiBreaker)];
    AiBreaker* b = new (storage) AiBreaker(dir.string(), "x", true, BreakerPolicy{}, AiBreaker::Hooks{});
    ASSERT_TRUE(b->start());
    std::atomic<int> written{0}, refused{0}, odd{0};
    std::thread writer([&] {
      // Stops at its first refusal: from then on the breaker is gone.
      for (;;) {
        const int r = b->mark_planned_exit();
        if (r == 2) ++written;
        else if (r == -1) break;
        else ++odd;
      }
      ++refused;
    });
    ASSERT_TRUE(eventually([&] { return written > 0; }));
    b->~AiBreaker();
    // Takes the lowest free descriptor, the one just closed, at once.
    const int reused = ::dup(other_fd);
    ASSERT_GE(reused, 0);
    writer.join();
    ::close(reused);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(odd, 0);
    EXPECT_EQ(read_file(dir / "zavo_ai_run"), "P\n");
    EXPECT_EQ(read_file(other), "");
  }
  ::close(other_fd);
  fs::remove_all(dir);
}

// A scripted engine with the breaker wired to it as the core wires them, on the test's clocks.
struct LiveEngine {
  fs::path dir;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(script);
  FakeClock clock;
  std::atomic<int64_t> unix_ms{1700000000000};
  std::unique_ptr<Engine> engine;
  std::unique_ptr<AiBreaker> breaker;

  explicit LiveEngine(const char* name) : dir(fresh_dir(name)) {
    Engine::Options o;
    o.models = source;
    o.now_ms = [this] { return clock.ms.load(); };
    engine = std::make_unique<Engine>(std::move(o));
    AiBreaker::Hooks hooks;
    hooks.clock = [this] { return unix_ms.load(); };
    hooks.on_allowed = [this](bool v) { engine->set_enabled(v); };
    hooks.on_pause = [this](int64_t ms) { engine->pause_for(static_cast<double>(ms)); };
    hooks.on_stall = [this](bool v) { engine->set_fault(v); };
    hooks.stall_probe = [this] { return engine->stall_ms(); };
    hooks.busy_probe = [this] { return engine->job_running(); };
    breaker = std::make_unique<AiBreaker>(dir.string(), "b", true, BreakerPolicy{}, std::move(hooks));
    breaker->start();
    // The observer runs outside the engine's lock, so the hooks may call back into the engine.
    engine->set_wait_observer([this](WaitOutcome w) { breaker->on_outcome(static_cast<int>(w)); });
  }
  ~LiveEngine() {
    script->unblock();
    engine->set_wait_observer(nullptr);
    engine->shutdown();
    breaker->clean_exit();
    fs::remove_all(dir);
  }
  bool load(const EngineConfig& config = testing::scripted_config()) {
    engine->set_config(config);
    engine->set_enabled(true);
    return eventually([&] { return engine->is_ready(); });
  }
  void block() {
    std::lock_guard<std::mutex> g(script->mutex);
    script->block = true;
  }
};

// A stalled model job: the breaker faults the engine, keys still get answers at once, and
// once the job ends the engine resumes after the longest pause.
TEST(BreakerWiring, StalledJobFaultsThenRecoversWithTheLongestPause) {
  LiveEngine live("breaker_stall");
  Engine& engine = *live.engine;
  AiBreaker& breaker = *live.breaker;
  ASSERT_TRUE(live.load());
  ASSERT_EQ(engine.score("你们", {"天气", "很好"}, 2000).status, ScoreStatus::ok);

  Engine::FaultInjection f;
  f.stall_ms = 600000;  // until the test clears it below
  f.honor_abort = false;
  engine.set_fault_injection(f);
  engine.score_async("今天", {"很好", "是的"}, true);
  // Another job (a context prepare after the first score) may still be running: wait for the
  // stalled one itself, popped from the queue, or the probe would watch the wrong job and start
  // its stall clock again when the stalled job begins after the clock moved.
  ASSERT_TRUE(eventually([&] { return engine.queue_length() == 0 && engine.job_running(); }));
  engine.stall_ms();  // the probe starts watching this job
  live.clock.advance(20000);
  const ScoreResult late = engine.score("你好", {"天气", "是的"}, 20);
  EXPECT_NE(late.status, ScoreStatus::ok);
  EXPECT_EQ(breaker.status().trip, 2);
  EXPECT_TRUE(breaker.status().allowed);

  // typing goes on: the faulted engine answers without waiting
  const ScoreResult during = engine.score("你好", {"天气", "的"}, 2000);
  EXPECT_EQ(during.status, ScoreStatus::fault);

  f.stall_ms = 0;
  engine.set_fault_injection(f);
  ASSERT_TRUE(eventually([&] { return !engine.job_running(); }));
  breaker.on_activate();
  const BreakerStatus s = breaker.status();
  EXPECT_EQ(s.trip, 0);
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.busy_until - live.unix_ms.load(), 60000);
  EXPECT_EQ(s.total_stalls, 1u);
}

// The typo model is created by the worker right after the load, before any scoring job: keys
// that time out behind it are no stall (the watchdog once measured it from the clock's origin),
// while a creation that really hangs is measured from its own start and its abort does not stop
// the job after it.
TEST(BreakerWiring, TypoModelCreationIsWatchedFromItsOwnStart) {
  LiveEngine live("breaker_typo");
  Engine& engine = *live.engine;
  AiBreaker& breaker = *live.breaker;
  ASSERT_TRUE(live.load());
  live.block();  // the new typo context's warm-up call waits
  engine.want_typo();
  ASSERT_TRUE(eventually([&] { return engine.job_running(); }));
  for (int key = 0; key < 3; ++key)
    EXPECT_EQ(engine.score("你们", {"天气", "很好"}, 20).status, ScoreStatus::timeout) << key;
  EXPECT_EQ(engine.stall_ms(), 0);
  EXPECT_EQ(breaker.status().trip, 0);
  EXPECT_EQ(breaker.status().total_stalls, 0u);

  live.clock.advance(10000);
  EXPECT_EQ(engine.stall_ms(), 10000);
  EXPECT_NE(engine.score("你们", {"天气", "是的"}, 20).status, ScoreStatus::ok);
  EXPECT_EQ(breaker.status().trip, 2);
  live.script->unblock();
  ASSERT_TRUE(eventually([&] { return !engine.job_running() && engine.queue_length() == 0; }));
  breaker.on_activate();
  ASSERT_EQ(breaker.status().trip, 0);
  live.clock.advance(60000);  // the recovery pause ends
  EXPECT_EQ(engine.score("你们", {"天气", "的"}, 2000).status, ScoreStatus::ok);
  EXPECT_EQ(engine.stats().aborts, 0u);
}

// Typo decodes, key after key, each after a new context (nothing in the memo), whose model calls
// after the first word each take most of the budget while those for the first word are quick: a
// position is not priced by the one before it, so each decode begins at most one slow call, gives
// up and answers within its budget. Six such keys leave the breaker without a timeout and the
// model without a pause.
TEST(BreakerWiring, TypoDecodesThatGiveUpInTimeDoNotPauseTheModel) {
  LiveEngine live("breaker_typo_pace");
  const fs::path lex = live.dir / "lex";
  testing::DecodeRig::write_dict(lex.string(), testing::kDictLines());
  EngineConfig config = testing::scripted_config();
  config.lexicon_dir = lex.string();
  config.user_dir = (live.dir / "user").string();
  ASSERT_TRUE(live.load(config));
  Engine& engine = *live.engine;
  ASSERT_TRUE(eventually([&] { return engine.lexicon_snapshot() != nullptr; }));
  // the typo context is made, on a model that is quick throughout
  ASSERT_EQ(engine.typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}).status, ScoreStatus::ok);

  const int32_t ni = testing::fake_vocab().index.at("你");
  live.script->delay_for = [ni](const std::vector<int32_t>& context) {
    return !context.empty() && context.back() == ni ? 480 : 0;  // of a budget of 800
  };
  for (const char* context : {"今", "天", "气", "很", "是", "的"}) {
    const TypoResult t = engine.typo_decode(context, "nigao", 4, 4, 7, 800, TypoOptions{});
    EXPECT_EQ(t.status, ScoreStatus::not_applicable) << context;
    // the next key finds the model free, as after a typist's pause
    ASSERT_TRUE(eventually([&] { return !engine.job_running() && engine.queue_length() == 0; }));
  }
  const BreakerStatus s = live.breaker->status();
  EXPECT_EQ(s.total_timeouts, 0u);
  EXPECT_EQ(s.total_pauses, 0u);
  EXPECT_FALSE(s.busy);
  live.script->delay_for = nullptr;
  EXPECT_EQ(engine.score("你们", {"天气", "很好"}, 5000).status, ScoreStatus::ok);
}

}  // namespace
}  // namespace zavo::input
