/*
 * Checks the accept-or-reject rule for a GPU trial, and the warm-up that runs such a trial in the
 * background, with lambdas that report fixed timings in place of real models. The rule tests call
 * decide_hw_accel directly. The warm-up tests run it inside a job given to HwAccelWarmup and then
 * look at whether the result can still be taken.
 */
#include <gtest/gtest.h>

#include "core/pipeline/engine/hw_accel.h"

namespace zavo {
namespace {

HwAccelTrial trial(double gpu, double cpu, bool load_ok = true) {
  HwAccelTrial t;
  t.load_a = [load_ok](std::string* err, double* w) {
    *w = 120;
    if (!load_ok) *err = "gpu unavailable: no_backend";
    return load_ok;
  };
  t.gpu_ms_a = [gpu] { return gpu; };
  t.cpu_ms = [cpu] { return cpu; };
  return t;
}

TEST(HwAccelRule, Verdicts) {
  // A GPU time of 9.0 against 10.0 is faster yet still counts as slower_than_cpu, while 8.9
  // passes: the GPU has to win by a margin, not just win.
  struct Case {
    double gpu, cpu;
    bool accepted;
    const char* reason;
  } cases[] = {
      {9.0, 10.0, false, "slower_than_cpu"},
      {8.9, 10.0, true, ""},
      {3.0, -1.0, true, ""},  // a CPU copy that failed to load does not block
      {-1.0, 10.0, false, "gpu_decode_failed"},
  };
  for (const auto& c : cases) {
    auto v = decide_hw_accel(trial(c.gpu, c.cpu), {});
    EXPECT_EQ(v.accepted, c.accepted) << c.gpu << " " << c.cpu;
    EXPECT_EQ(v.state.reason, c.reason);
    EXPECT_EQ(v.state.active, c.accepted);
    EXPECT_TRUE(v.state.requested);
    EXPECT_EQ(v.state.gpu_ms, c.gpu);
    EXPECT_EQ(v.state.warmup_ms, 120);
  }
}

TEST(HwAccelRule, LoadFailuresAndModelB) {
  auto failed = decide_hw_accel(trial(1, 10, false), {});
  EXPECT_FALSE(failed.accepted);
  EXPECT_EQ(failed.state.reason, "gpu_load_failed: gpu unavailable: no_backend");

  auto t = trial(1, 10);
  t.load_b = [](std::string*, double* w) {
    *w = 30;
    return true;
  };
  t.gpu_ms_b = [] { return -1.0; };
  auto v = decide_hw_accel(t, {});
  EXPECT_FALSE(v.accepted);
  // Model B's failed decode decides the reported time, although model A measured 1.
  EXPECT_EQ(v.state.gpu_ms, -1);
  // Warm-up adds up over both loads: 120 for model A and 30 for model B.
  EXPECT_EQ(v.state.warmup_ms, 150);
  EXPECT_EQ(v.state.reason, "gpu_decode_failed");
}

struct Swap {
  uint64_t generation;
  HwAccelVerdict verdict;
};

TEST(HwAccelWarmup, HandsOverOnlyToTheCurrentLoad) {
  HwAccelWarmup<Swap> w;
  uint64_t current = 7;
  auto job = [](uint64_t g) {
    return [g](const std::atomic<bool>&) {
      return std::make_unique<Swap>(Swap{g, decide_hw_accel(trial(5, 10), {})});
    };
  };
  auto is_current = [&](uint64_t g) { return g == current; };
  w.start(7, job(7), is_current);
  auto swap = w.wait_and_take();
  ASSERT_TRUE(swap);
  EXPECT_TRUE(swap->verdict.accepted);

  // a configuration change moved the generation on: the result is dropped
  w.start(7, job(7), [&](uint64_t g) { return g == 8; });
  EXPECT_FALSE(w.wait_and_take());
}

TEST(HwAccelWarmup, CancelStopsTheTrialAndDropsTheResult) {
  HwAccelWarmup<Swap> w;
  std::atomic<bool> entered{false}, release{false};
  w.start(1, [&](const std::atomic<bool>& cancel) {
    HwAccelTrial t = trial(1, 10);
    t.cancel = &cancel;
    t.gpu_ms_a = [&] {
      // Tells the test that the job is inside the measurement. The loop below then holds it there
      // until the cancel flag is up, so the verdict always comes after the cancel.
      entered = true;
      while (!release.load()) std::this_thread::yield();
      return 1.0;
    };
    auto v = decide_hw_accel(t, {});
    EXPECT_TRUE(v.cancelled);
    EXPECT_FALSE(v.accepted);
    return std::make_unique<Swap>(Swap{1, v});
  }, [](uint64_t) { return true; });
  while (!entered.load()) std::this_thread::yield();
  // Needs its own thread: the join waits for a job that spins until release is set, which happens
  // further down on this one.
  std::thread stopper([&] { w.cancel_and_join(); });
  while (!w.cancel_flag().load()) std::this_thread::yield();
  release = true;
  stopper.join();
  EXPECT_FALSE(w.take());
}

}  // namespace
}  // namespace zavo
