// Typo decoding on the scripted model: exact paths, the one-word suggestion and the typo context.
#include <gtest/gtest.h>

#include "core/pipeline/engine/tests/decode_rig.h"

namespace zavo {
namespace {

using testing::DecodeRig;
using testing::eventually;

TEST(TypoDecode, SuggestsTheSentenceWithOneCorrectedWord) {
  DecodeRig r;
  r.script->per_token = -2;
  ASSERT_TRUE(r.start());
  // "nigao": g typed for h at the first letter of the last syllable.
  TypoResult t = r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}, WaitPolicy::normal, "你好");
  ASSERT_EQ(t.status, ScoreStatus::ok);
  ASSERT_FALSE(t.paths.empty());
  EXPECT_EQ(t.paths[0], "你高");
  EXPECT_EQ(t.typo_text, "你好");
  EXPECT_FLOAT_EQ(t.typo_penalty, 3.0f);
  EXPECT_DOUBLE_EQ(t.typo_score, -4.0 - 3.0);  // two tokens at -2, weight lowered by the cost
  ASSERT_TRUE(t.has_lm_margin);
  EXPECT_DOUBLE_EQ(t.lm_margin, 0.0);  // equal token scores
  ASSERT_TRUE(t.has_target_margin);
  EXPECT_DOUBLE_EQ(t.target_margin, 0.0);
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    EXPECT_EQ(r.script->clones, 1);  // a second context on the pooled model
  }
  EXPECT_EQ(r.log_count("typo context ready"), 1);
  // the typo context is made once
  r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}, WaitPolicy::normal, "");
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    EXPECT_EQ(r.script->clones, 1);
  }
  r.engine->release_typo();
  EXPECT_TRUE(eventually([&] { return r.log_count("typo context released") == 1; }));
}

TEST(TypoDecode, TargetsThatCannotBeScoredGiveNoMargin) {
  DecodeRig r;
  r.script->per_token = -2;
  ASSERT_TRUE(r.start());
  std::string long_target;
  for (int i = 0; i < 33; ++i) long_target += "好";
  for (const std::string& target : {long_target, std::string("你x好")}) {
    TypoResult t = r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}, WaitPolicy::normal, target);
    ASSERT_EQ(t.status, ScoreStatus::ok);
    EXPECT_FALSE(t.has_target_margin) << target;
  }
}

TEST(TypoDecode, NoSuggestionThatEqualsAnExactPathOrNeedsTwoEdits) {
  DecodeRig r;
  r.script->per_token = -2;
  ASSERT_TRUE(r.start());
  // Typed correctly: every corrected sentence differs, but the exact 你好 is among the paths.
  TypoResult t = r.engine->typo_decode("", "nihao", 8, 4, 7, 5000, TypoOptions{}, WaitPolicy::normal, "");
  ASSERT_EQ(t.status, ScoreStatus::ok);
  EXPECT_EQ(t.paths[0], "你好");
  EXPECT_NE(t.typo_text, "你好");
  // "migao" would need two corrections for 你好.
  TypoResult two = r.engine->typo_decode("", "migao", 8, 8, 7, 5000, TypoOptions{}, WaitPolicy::normal, "");
  if (two.status == ScoreStatus::ok) EXPECT_NE(two.typo_text, "你好");
}

TEST(TypoDecode, RequestsThatCannotRun) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  for (const char* input : {"Nigao", "nigao1", "ni'gao", ""})
    EXPECT_EQ(r.engine->typo_decode("", input, 4, 4, 7, 5000, TypoOptions{}).status, ScoreStatus::not_applicable)
        << input;
  EXPECT_EQ(r.engine->typo_decode("", "nigao", 0, 4, 7, 5000, TypoOptions{}).status, ScoreStatus::not_applicable);
  TypoOptions off;
  off.mode = 0;
  EXPECT_EQ(r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, off).status, ScoreStatus::not_applicable);
}

TEST(TypoDecode, AFailedTypoContextIsNotRetriedUntilReleased) {
  DecodeRig r;
  r.script->fail_clone = true;
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}).status, ScoreStatus::error);
  EXPECT_EQ(r.log_count("ERROR: typo context load failed"), 1);
  EXPECT_EQ(r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}).status, ScoreStatus::error);
  {
    std::lock_guard<std::mutex> g(r.script->mutex);
    EXPECT_EQ(r.script->clones, 1);
    r.script->fail_clone = false;
  }
  r.engine->release_typo();
  ASSERT_TRUE(eventually([&] {
    return r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}).status == ScoreStatus::ok;
  }));
}

TEST(TypoDecode, WantTypoMakesTheContextAhead) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.engine->want_typo();
  EXPECT_TRUE(eventually([&] { return r.log_count("typo context ready") == 1; }));
}

// A process that ends while the typo context warms up must not leave the worker running inside
// the model: the shutdown stops the warm-up instead of detaching the worker after its bound.
TEST(TypoDecode, ShutdownStopsTheTypoContextWhileItWarmsUp) {
  DecodeRig r(2000);
  ASSERT_TRUE(r.start());
  r.block();  // the next score, the typo context's warm-up, runs until it is stopped
  r.engine->want_typo();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> g(r.script->mutex);
    return r.script->clones == 1;
  }));
  r.engine->shutdown();
  EXPECT_FALSE(r.engine->worker_detached());
  EXPECT_EQ(r.log_count("typo context ready"), 0);
  // not a failure: a new start makes the context again
  r.script->unblock();
  ASSERT_TRUE(r.start());
  r.engine->want_typo();
  EXPECT_TRUE(eventually([&] { return r.log_count("typo context ready") == 1; }));
}

// A decode that could not finish one step before its point of giving up (half its budget) gives
// up before it scores anything, judged by what first steps have taken.
TEST(TypoDecode, ADecodeWithoutTimeForAStepGivesUpUnscored) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.script->delay_ms = 30;
  ASSERT_EQ(r.engine->typo_decode("", "nigao", 4, 4, 7, 5000, TypoOptions{}).status, ScoreStatus::ok);
  const int before = r.scores_run();
  // another context: nothing is in the memo
  const TypoResult t = r.engine->typo_decode("今天", "nigao", 4, 4, 7, 40, TypoOptions{});
  EXPECT_EQ(t.status, ScoreStatus::not_applicable);
  EXPECT_EQ(r.scores_run(), before);
  // A first step (two scoring calls, some 60 ms) fits in a budget of 100 ms but not in its half
  const TypoResult h = r.engine->typo_decode("明天", "nigao", 4, 4, 7, 100, TypoOptions{});
  EXPECT_EQ(h.status, ScoreStatus::not_applicable);
  EXPECT_EQ(r.scores_run(), before);
  // with time it runs
  r.script->delay_ms = 0;
  const TypoResult u = r.engine->typo_decode("今天", "nigao", 4, 4, 7, 5000, TypoOptions{});
  EXPECT_EQ(u.status, ScoreStatus::ok);
}

// Rates learned while the model was slow turn every later decode away before its first call, so
// none would show the model fast again: now and then one makes its step all the same once its
// caller is answered, and the give-ups end within a bound of decodes.
TEST(TypoDecode, GiveUpsEndOnceASlowStretchIsOver) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.engine->want_typo();
  ASSERT_TRUE(eventually([&] { return r.log_count("typo context ready") == 1; }));
  r.script->delay_ms = 400;
  ASSERT_EQ(r.engine->typo_decode("", "nigao", 4, 4, 7, 20000, TypoOptions{}).status, ScoreStatus::ok);
  r.script->delay_ms = 0;
  // a new context each time, so that the memo holds none of its words
  const std::vector<std::string> chars = {"今", "天", "气", "很", "好", "你", "们", "是", "的", "高"};
  std::string seen;  // g gave up, . answered, ? other
  int late = 0;
  for (size_t i = 1; i <= 100; ++i) {
    const std::string ctx = chars[i % 10] + chars[i / 10 % 10];
    // half of 400 ms: no time for a step at the slow model's pace
    const ScoreStatus s = r.engine->typo_decode(ctx, "nigao", 4, 4, 7, 400, TypoOptions{}).status;
    seen += s == ScoreStatus::not_applicable ? 'g' : s == ScoreStatus::ok ? '.' : '?';
    if (i > 60) late += s == ScoreStatus::not_applicable;
  }
  EXPECT_EQ(late, 0) << seen;
}

// Calls that take as long whatever they read: a step over fewer tokens than the calls timed so
// far is priced by what a call takes, not by its share of their tokens, so a decode without time
// for its two calls gives up before it makes either.
TEST(TypoDecode, ACallIsPricedByWhatACallTakesHoweverFewItsTokens) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.script->delay_ms = 100;
  // calls over long and short histories, all 100 ms
  ASSERT_EQ(r.engine->typo_decode("今天天气很好我们都是学生", "nigao", 4, 4, 7, 20000, TypoOptions{}).status,
            ScoreStatus::ok);
  ASSERT_EQ(r.engine->typo_decode("你", "nigao", 4, 4, 7, 20000, TypoOptions{}).status, ScoreStatus::ok);
  const int before = r.scores_run();
  // another context, the shortest: two calls of 100 ms do not fit in the half of 300 ms
  const TypoResult t = r.engine->typo_decode("", "nigao", 4, 4, 7, 300, TypoOptions{});
  EXPECT_EQ(t.status, ScoreStatus::not_applicable);
  EXPECT_EQ(r.scores_run(), before);
}

// Model calls that each take most of the budget, on an engine that has timed none yet: the
// first call is begun unpriced, and once it has shown its cost the decode gives up (its half of
// the budget is gone) instead of beginning the position's second call. It answers within the
// budget, so the wait is no timeout.
TEST(TypoDecode, ACallThatTakesMostOfTheBudgetIsTheLastOneBegun) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  r.engine->want_typo();
  ASSERT_TRUE(eventually([&] { return r.log_count("typo context ready") == 1; }));
  std::vector<WaitOutcome> seen;
  std::mutex m;
  r.engine->set_wait_observer([&](WaitOutcome o) {
    std::lock_guard<std::mutex> g(m);
    seen.push_back(o);
  });
  const int before = r.scores_run();
  r.script->delay_ms = 480;  // of a budget of 800: the position's two calls would end at 960
  const TypoResult t = r.engine->typo_decode("", "nigao", 4, 4, 7, 800, TypoOptions{});
  EXPECT_EQ(t.status, ScoreStatus::not_applicable);
  EXPECT_EQ(r.scores_run(), before + 1);
  EXPECT_EQ(r.engine->stats().skip_over_budget, 1u);
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(seen, std::vector<WaitOutcome>{WaitOutcome::failed});
}

TEST(TypoDecode, ATimeoutUnderTheOptionalPolicyIsExcused) {
  DecodeRig r;
  ASSERT_TRUE(r.start());
  std::vector<WaitOutcome> seen;
  std::mutex m;
  r.engine->set_wait_observer([&](WaitOutcome o) {
    std::lock_guard<std::mutex> g(m);
    seen.push_back(o);
  });
  r.script->delay_ms = 50;
  TypoResult t = r.engine->typo_decode("", "nigao", 4, 4, 7, 5, TypoOptions{}, WaitPolicy::optional);
  EXPECT_EQ(t.status, ScoreStatus::timeout);
  std::lock_guard<std::mutex> g(m);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), WaitOutcome::excused);
}

}  // namespace
}  // namespace zavo
