/*
 * Drives hedged(), hedgedResource() and firstSuccess() with scripted operations. Where delays
 * matter, hedged() runs on another thread while the test waits until the expected number of
 * sleepers has gathered on a ManualClock and then advances it, so no real time passes. The wait
 * comes first, since time advanced before a sleeper registers would not count towards its delay.
 * What an operation did is read from its ScriptedOp, and the index in OpError shows whose failure
 * came out.
 */
#include "update/hedged.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "update/tests/update_test_support.h"

namespace zavo::update {
namespace {

namespace http = platform::http;
using testing::ManualClock;

struct OpError : std::runtime_error {
  explicit OpError(int i) : std::runtime_error("op " + std::to_string(i)), index(i) {}
  int index;
};

// An operation that, on the manual clock, sleeps `after` seconds and then gives `value` or
// fails; it records when it started.
struct ScriptedOp {
  double after = 0;
  bool fails = false;
  int value = 0;
  std::atomic<bool> started{false};
  std::atomic<bool> cancelled{false};
  double started_at = -1;
};

// Captures the clock and the script by reference, so both must outlive every run of the operation.
Operation<int> make_op(ManualClock& clock, ScriptedOp& s, int index) {
  return [&clock, &s, index](const CancelPtr& token) {
    s.started_at = clock.now();
    s.started = true;
    // sleep() answers false when the token fires first; the operation then ends with the
    // cancellation error, as a cancelled fetch would.
    if (s.after > 0 && !clock.sleep(s.after, token)) {
      s.cancelled = true;
      ReleaseMirror::throwCancellation();
    }
    if (s.fails) throw OpError(index);
    return s.value;
  };
}

// -1 stands for an error that did not come from an operation, so it matches no index.
int error_index(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const OpError& op) {
    return op.index;
  } catch (...) {
    return -1;
  }
}

// Neither operation sleeps and nobody advances the clock, so a call that waited for the hedge
// delay would never return.
TEST(Hedged, OneOperationNeedsNoTimer) {
  ManualClock clock;
  ScriptedOp ok{.value = 7};
  EXPECT_EQ(ReleaseMirror::hedged<int>({make_op(clock, ok, 0)}, 1.0, nullptr, clock), 7);
  ScriptedOp bad{.fails = true};
  try {
    ReleaseMirror::hedged<int>({make_op(clock, bad, 0)}, 1.0, nullptr, clock);
    FAIL();
  } catch (const OpError& e) {
    EXPECT_EQ(e.index, 0);
  }
}

TEST(Hedged, HealthyFirstSourceRunsAlone) {
  ManualClock clock;
  ScriptedOp first{.after = 0.2, .value = 1}, second{.value = 2};
  auto result = std::async(std::launch::async, [&] {
    return ReleaseMirror::hedged<int>({make_op(clock, first, 0), make_op(clock, second, 1)}, 1.0,
                                      nullptr, clock);
  });
  clock.wait_for_sleepers(2);  // the first operation and the timer for the second
  clock.advance(0.2);
  EXPECT_EQ(result.get(), 1);
  EXPECT_FALSE(second.started);
}

// The first fails at 0.2 s, so the second starts then and not at 1.0 s, when the old timer is due.
// The second fails at 2.2 s, and the advances end at 2.5 s. Though its error comes last, index 0
// must be raised.
TEST(Hedged, FailureStartsTheNextAtOnceAndTheFirstErrorIsRaised) {
  ManualClock clock;
  ScriptedOp first{.after = 0.2, .fails = true}, second{.after = 2.0, .fails = true};
  auto result = std::async(std::launch::async, [&] {
    return ReleaseMirror::hedged<int>({make_op(clock, first, 0), make_op(clock, second, 1)}, 1.0,
                                      nullptr, clock);
  });
  clock.wait_for_sleepers(2);
  clock.advance(0.2);
  clock.wait_for_sleepers(2);  // the old timer and the second operation
  EXPECT_DOUBLE_EQ(second.started_at, 0.2);
  clock.advance(0.8);  // the stale timer fires and is ignored
  clock.advance(1.5);  // the second fails last
  try {
    result.get();
    FAIL();
  } catch (...) {
    EXPECT_EQ(error_index(std::current_exception()), 0);
  }
}

// The first would take 30 s. At 1.0 s the second joins it without replacing it and wins at 1.5 s;
// the first's sleep then ends by cancellation.
TEST(Hedged, SlowFirstIsJoinedAfterTheDelayAndCancelledByTheWinner) {
  ManualClock clock;
  ScriptedOp first{.after = 30, .value = 1}, second{.after = 0.5, .value = 2};
  auto result = std::async(std::launch::async, [&] {
    return ReleaseMirror::hedged<int>({make_op(clock, first, 0), make_op(clock, second, 1)}, 1.0,
                                      nullptr, clock);
  });
  clock.wait_for_sleepers(2);
  clock.advance(1.0);
  clock.wait_for_sleepers(2);  // the first still sleeping, the second started
  EXPECT_DOUBLE_EQ(second.started_at, 1.0);
  clock.advance(0.5);
  EXPECT_EQ(result.get(), 2);
  // Holds only if hedged() waits for the loser to end before it returns.
  EXPECT_TRUE(first.cancelled);
}

// The first operation fails without sleeping, so the second starts at 0 and the 1 s delay counts
// anew from there. The third joins at 1.0 s and finishes at 1.1 s, long before the second at 5 s.
TEST(Hedged, ThreeOperationsJoinOneAtATime) {
  ManualClock clock;
  ScriptedOp a{.fails = true}, b{.after = 5, .value = 2}, c{.after = 0.1, .value = 3};
  auto result = std::async(std::launch::async, [&] {
    return ReleaseMirror::hedged<int>(
        {make_op(clock, a, 0), make_op(clock, b, 1), make_op(clock, c, 2)}, 1.0, nullptr, clock);
  });
  // a fails at once: b starts at 0 and a timer for c is armed then.
  clock.wait_for_sleepers(3);  // a's old timer, b, c's timer
  EXPECT_DOUBLE_EQ(b.started_at, 0);
  EXPECT_FALSE(c.started);
  clock.advance(1.0);
  clock.wait_for_sleepers(2);  // b and c
  EXPECT_DOUBLE_EQ(c.started_at, 1.0);
  clock.advance(0.1);
  EXPECT_EQ(result.get(), 3);
}

TEST(Hedged, ACancelledCallerEndsItsOperationsAtOnce) {
  ManualClock clock;
  ScriptedOp first{.after = 100, .value = 1}, second{.after = 100, .value = 2};
  auto caller = std::make_shared<http::CancelToken>();
  auto result = std::async(std::launch::async, [&] {
    return ReleaseMirror::hedged<int>({make_op(clock, first, 0), make_op(clock, second, 1)}, 1.0,
                                      caller, clock);
  });
  clock.wait_for_sleepers(2);
  // The clock is not advanced at all: only the caller's token can end the two sleepers, the first
  // operation and the timer.
  caller->cancel();
  try {
    result.get();
    FAIL();
  } catch (...) {
    EXPECT_TRUE(ReleaseMirror::isCancellation(std::current_exception()));
  }
  EXPECT_TRUE(first.cancelled);
  EXPECT_FALSE(second.started);  // nothing new starts for a cancelled caller
}

// The cloudflare preference puts the mirror before the GitHub source, though the arguments name
// them the other way round.
TEST(Hedged, ResourceOrderFollowsTheRoutes) {
  ManualClock clock;
  NetworkRoutes routes(clock);
  routes.setResourceRoute(ResourceRoutePreference::cloudflare);
  ScriptedOp gh{.fails = true}, mirror{.fails = true};
  std::vector<int> order;
  std::mutex m;
  auto op = [&](int id, ScriptedOp& s) -> Operation<int> {
    return [&, id](const CancelPtr& t) {
      {
        std::lock_guard<std::mutex> lock(m);
        order.push_back(id);
      }
      throw OpError(id);
      return 0;
    };
  };
  try {
    ReleaseMirror::hedgedResource<int>(op(0, gh), op(1, mirror), 1.0, nullptr, clock, routes);
    FAIL();
  } catch (...) {
    EXPECT_EQ(error_index(std::current_exception()), 1);  // the mirror went first
  }
  EXPECT_EQ(order, (std::vector<int>{1, 0}));
}

TEST(FirstSuccess, WalksInOrderAndStopsOnCancellation) {
  using Walk = std::function<std::string(const std::string&, const CancelPtr&)>;
  std::vector<std::string> tried;
  // Each walk gets a map of the URLs that fail, with their error codes; other URLs succeed.
  auto fail_with = [&](std::map<std::string, http::ErrorCode> failures) -> Walk {
    return [&tried, failures](const std::string& url, const CancelPtr&) {
      tried.push_back(url);
      if (auto it = failures.find(url); it != failures.end()) throw http::Error(it->second, url);
      return "body of " + url;
    };
  };
  try {
    ReleaseMirror::firstSuccess<std::string>({}, fail_with({}), nullptr);
    FAIL();
  } catch (const http::Error& e) {
    EXPECT_EQ(e.code, http::ErrorCode::bad_url);
  }
  EXPECT_EQ(ReleaseMirror::firstSuccess<std::string>(
                {"a", "b", "c"},
                fail_with({{"a", http::ErrorCode::timed_out}, {"b", http::ErrorCode::timed_out}}),
                nullptr),
            "body of c");
  tried.clear();
  // When all fail, the last error is raised, here the cannot_find_host of "c"; hedged() raises the
  // first one instead.
  try {
    ReleaseMirror::firstSuccess<std::string>(
        {"a", "b", "c"},
        fail_with({{"a", http::ErrorCode::timed_out}, {"b", http::ErrorCode::timed_out},
                   {"c", http::ErrorCode::cannot_find_host}}),
        nullptr);
    FAIL();
  } catch (const http::Error& e) {
    EXPECT_EQ(e.code, http::ErrorCode::cannot_find_host);
  }
  tried.clear();
  // A cancellation at "b" ends the walk, so "c", which would have succeeded, is never tried.
  try {
    ReleaseMirror::firstSuccess<std::string>(
        {"a", "b", "c"},
        fail_with({{"a", http::ErrorCode::timed_out}, {"b", http::ErrorCode::cancelled}}), nullptr);
    FAIL();
  } catch (const http::Error& e) {
    EXPECT_EQ(e.code, http::ErrorCode::cancelled);
  }
  EXPECT_EQ(tried, (std::vector<std::string>{"a", "b"}));

  // Only the cancelled code counts; a timeout or a foreign exception type is an ordinary failure.
  EXPECT_TRUE(ReleaseMirror::isCancellation(
      std::make_exception_ptr(http::Error(http::ErrorCode::cancelled, ""))));
  EXPECT_FALSE(ReleaseMirror::isCancellation(
      std::make_exception_ptr(http::Error(http::ErrorCode::timed_out, ""))));
  EXPECT_FALSE(ReleaseMirror::isCancellation(std::make_exception_ptr(std::runtime_error("json"))));
}

}  // namespace
}  // namespace zavo::update
