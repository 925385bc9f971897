// The engine on the real runtime: generated models loaded, scored, fused, and failing safely.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/inference/tools/gen_model.h"
#include "core/inference/zavo_model.h"
#include "core/pipeline/engine/engine.h"

namespace zavo {
namespace {

// The generator's vocabulary: id i >= 3 is the character U+4E00 + i - 3.
std::string chars(std::initializer_list<int> ids) {
  std::string s;
  for (int id : ids) {
    const uint32_t cp = 0x4E00 + static_cast<uint32_t>(id - 3);
    // Three-byte UTF-8, which covers U+0800 to U+FFFF. Id 3 gives U+4E00 and so the bytes E4 B8
    // 80.
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Polls with sleeps of a millisecond, for 30 seconds or more in all, then asks once more so that a
// condition met during the last sleep still counts.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 30000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

class EngineModels : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zavo-engine-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl names the real directory only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The two models differ in their seed, which gives a fused pair two distinct halves.
    for (uint32_t seed : {1u, 2u}) {
      gen::Shape s;
      s.seed = seed;
      std::string err;
      const std::string tag = dir_ + "/m" + std::to_string(seed);
      ASSERT_TRUE(gen::write_model(s, tag + ".gguf", tag + ".txt", nullptr, &err)) << err;
    }
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the teardown.
    std::filesystem::remove_all(dir_, ec);
  }
  EngineConfig config(int model) const {
    EngineConfig c;
    c.model_path = dir_ + "/m" + std::to_string(model) + ".gguf";
    c.vocab_path = dir_ + "/m" + std::to_string(model) + ".txt";
    c.threads = 2;
    c.small_threads = 1;
    c.repack = false;
    return c;
  }
  // Two calls differ in nothing but the weight, so a test can change it while the model paths stay
  // the same.
  EngineConfig fused(double weight) const {
    EngineConfig c = config(1);
    c.model_b_path = dir_ + "/m2.gguf";
    c.model_b_vocab_path = dir_ + "/m2.txt";
    c.fusion_weight_a = weight;
    return c;
  }
  static EngineState load(Engine& e, const EngineConfig& c) {
    e.set_config(c);
    e.set_enabled(true);
    // Either end state stops the wait, so a failed load returns at once. The result is dropped
    // because a load that reaches neither shows in the state returned below.
    eventually([&] { return e.state() == EngineState::ready || e.state() == EngineState::failed; });
    return e.state();
  }

  std::string dir_;
  const std::string context_ = chars({3, 4, 5, 6});
  // One, two and three characters, so a single call scores candidates of different lengths.
  const std::vector<std::string> cands_ = {chars({7}), chars({8, 9}), chars({10, 11, 12})};
};

TEST_F(EngineModels, ScoresLikeTheModelAndCachesTheSecondTime) {
  Engine engine;
  EngineConfig c = config(1);
  c.identify_model = true;  // the identity is read from the opened file
  ASSERT_EQ(load(engine, c), EngineState::ready);
  ScoreResult a = engine.score(context_, cands_, 0);
  ASSERT_EQ(a.status, ScoreStatus::ok);
  ASSERT_EQ(a.scores.size(), 3u);
  ScoreResult b = engine.score(context_, cands_, 0);
  EXPECT_TRUE(b.cached);
  // Compared exactly, since a cached answer repeats the stored scores; the check against the model
  // below allows a tolerance.
  EXPECT_EQ(b.scores, a.scores);
  EXPECT_EQ(engine.model_identity().name, "zavo-test");

  // the same scores straight from the model
  ModelOptions o;
  o.model_path = config(1).model_path;
  o.vocab_path = config(1).vocab_path;
  o.n_threads = 2;
  o.max_cand_tokens = 32;
  std::string err;
  auto model = ZavoModel::load(o, &err);
  ASSERT_TRUE(model) << err;
  std::vector<std::vector<int32_t>> toks;
  for (const auto& c : cands_) toks.push_back(model->vocab().encode_candidate(c));
  std::vector<double> direct;
  DecodeStats st;
  ASSERT_TRUE(model->score(model->vocab().encode_context(context_, 96), toks, &direct, &st));
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a.scores[i], direct[i], 1e-3) << i;

  // a prepared context is a hit for the score that follows
  ASSERT_TRUE(engine.prepare(chars({5, 6, 7, 8})));
  // The run may end after prepare has returned, and a score sent before then could miss the
  // prepared context.
  ASSERT_TRUE(eventually([&] { return engine.stats().prepare_runs == 1; }));
  ASSERT_EQ(engine.score(chars({5, 6, 7, 8}), cands_, 0).status, ScoreStatus::ok);
  // The count covers the engine's whole life, so the two scores at the top, one computed and one
  // cached, must not have added a hit.
  EXPECT_EQ(engine.stats().ctx_hit, 1u);
}

TEST_F(EngineModels, FusedPairScoresAndReweights) {
  Engine engine;
  ASSERT_EQ(load(engine, fused(0.5)), EngineState::ready);
  ScoreResult half = engine.score(context_, cands_, 0);
  ASSERT_EQ(half.status, ScoreStatus::ok);
  engine.set_config(fused(0.25));
  ScoreResult quarter = engine.score(context_, cands_, 0);
  ASSERT_EQ(quarter.status, ScoreStatus::ok);
  // Scores stored under weight 0.5 must not answer for 0.25, though context and candidates are the
  // same.
  EXPECT_FALSE(quarter.cached);
  EXPECT_NE(quarter.scores, half.scores);
  // Still the first load: a new weight applies to the models already in memory.
  EXPECT_EQ(engine.stats().loads, 1u);
}

TEST_F(EngineModels, AThrowingHalfFailsTheJobNotTheProcess) {
  for (int half : {1, 2}) {
    Engine engine;
    Engine::FaultInjection f;
    f.fused_half_throws = half;
    engine.set_fault_injection(f);
    // The fault strikes while scoring, so the load itself must still succeed.
    ASSERT_EQ(load(engine, fused(0.5)), EngineState::ready) << half;
    ScoreResult r = engine.score(context_, cands_, 0);
    EXPECT_EQ(r.status, ScoreStatus::error) << half;
    EXPECT_EQ(engine.stats().decode_failures, 1u);
    // the worker goes on serving
    EXPECT_EQ(engine.score(context_, {chars({7}), chars({8})}, 0).status, ScoreStatus::error);
  }
}

TEST_F(EngineModels, MissingFileFailsTheLoadWithItsLabel) {
  Engine engine;
  EngineConfig c = fused(0.5);
  // Model A's file stays valid, so the label in the message has to point at model B.
  c.model_b_path = dir_ + "/absent.gguf";
  ASSERT_EQ(load(engine, c), EngineState::failed);
  const std::string status = engine.fusion_status_json();
  EXPECT_NE(status.find("\"error\":\"model B: "), std::string::npos) << status;
}

}  // namespace
}  // namespace zavo
