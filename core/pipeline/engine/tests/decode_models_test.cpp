// Decoding over the fixture lexicon on a generated model, through the real runtime.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/inference/tools/gen_model.h"
#include "core/pipeline/engine/engine.h"

namespace zavo {
namespace {

// Waits at least 30 s in all, in steps of 1 ms, and looks once more after the last sleep.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 30000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

class DecodeModels : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X characters, so it needs a string it may change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zavo-decode-model-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    gen::Shape s;
    std::string err;
    // The model and its vocabulary are generated for each test, so no model file has to be
    // supplied.
    ASSERT_TRUE(gen::write_model(s, dir_ + "/m.gguf", dir_ + "/m.txt", nullptr, &err)) << err;
    EngineConfig c;
    c.model_path = dir_ + "/m.gguf";
    c.vocab_path = dir_ + "/m.txt";
    c.threads = 2;
    c.small_threads = 1;
    c.repack = false;
    c.lexicon_dir = std::string(ZAVO_SOURCE_DIR) + "/tests/fixtures/lexicon/cn_dicts";
    c.gen_beam = 4;
    engine_.set_config(c);
    engine_.set_enabled(true);
    // The lexicon is read in the background, so set_enabled() returning does not mean a decode can
    // run yet.
    ASSERT_TRUE(eventually([&] { return engine_.lexicon_snapshot() != nullptr; }));
  }
  void TearDown() override {
    // The worker has to end before the folder with its model files is removed.
    engine_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
  Engine engine_;
};

TEST_F(DecodeModels, LatticeTypoAndGenerationAgreeWithDirectScores) {
  const LatticeResult l = engine_.lattice_decode("上下", "dongsan", 4, 7, 60000, 0);
  ASSERT_EQ(l.status, ScoreStatus::ok);
  ASSERT_FALSE(l.paths.empty());
  // every path's score is the model's log-probability of its text after the context
  for (size_t i = 0; i < l.paths.size(); ++i) {
    const ScoreResult s = engine_.score("上下", {l.paths[i], "丰"}, 60000);
    ASSERT_EQ(s.status, ScoreStatus::ok);
    // The lattice and the direct score reach the same value by different calls, so small rounding
    // differences are allowed.
    EXPECT_NEAR(l.scores[i], s.scores[0], 1e-3) << l.paths[i];
  }
  EXPECT_TRUE(engine_.lattice_decode("上下", "dongsan", 4, 7, 60000, 0).cached);

  const TypoResult t = engine_.typo_decode("", "dongdan", 4, 4, 7, 60000, TypoOptions{}, WaitPolicy::normal, "东三");
  ASSERT_EQ(t.status, ScoreStatus::ok);
  ASSERT_FALSE(t.paths.empty());
  // The first path keeps the keys as typed, "dongdan". The typo text reads "dongsan", one key away
  // (s for d), and carries the penalty of 3 checked below.
  EXPECT_EQ(t.paths[0], "东丹");
  EXPECT_EQ(t.typo_text, "东三");
  EXPECT_FLOAT_EQ(t.typo_penalty, 3.0f);
  EXPECT_TRUE(t.has_lm_margin);
  ASSERT_TRUE(t.has_target_margin);
  EXPECT_NEAR(t.target_margin, 0.0, 1e-3);  // the suggestion is the target

  const GenResult g = engine_.generate("上下", "dongsan", 2, 60000);
  ASSERT_EQ(g.status, ScoreStatus::ok);
  // Two words are asked for, but just one in the lexicon matches the input.
  EXPECT_EQ(g.words, std::vector<std::string>{"东三"});
}

}  // namespace
}  // namespace zavo
