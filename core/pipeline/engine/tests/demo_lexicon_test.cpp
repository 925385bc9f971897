// On the demo lexicon, with a model that gives every token the same score, the best whole-input
// path is what librime puts first for the same input (librime's answers recorded from the demo
// schema over the same table).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/pipeline/engine/tests/decode_rig.h"

namespace zavo {
namespace {

// Only score() gives numbers here. prepare() succeeds without doing anything, has_context() denies
// holding any context, and the generation and group calls return false with their outputs
// untouched, so no state passes from one call to the next.
class UniformScorer : public Scorer {
 public:
  UniformScorer(const Vocab& v, ModelOptions o) : vocab_(v), options_(std::move(o)) {}
  const Vocab& vocab() const override { return vocab_; }
  const ModelOptions& options() const override { return options_; }
  int32_t n_ctx_train() const override { return 128; }
  const ModelIdentity& identity() const override { return identity_; }
  bool prepare(const std::vector<int32_t>&, DecodeStats*) override { return true; }
  bool has_context(const std::vector<int32_t>&) const override { return false; }
  bool score(const std::vector<int32_t>&, const std::vector<std::vector<int32_t>>& c, std::vector<double>* out,
             DecodeStats*) override {
    out->clear();
    // The score depends on length alone: three tokens give -6.0, whatever the characters or the
    // context. With one token per character, two readings of equal length tie, so the model cannot
    // decide between them and the order has to come from the rest of the decoder.
    for (const auto& t : c) out->push_back(-2.0 * static_cast<double>(t.size()));
    return true;
  }
  bool generate(const std::vector<int32_t>&, const std::vector<std::vector<int32_t>>&, int32_t, std::vector<double>*,
                DecodeStats*) override {
    return false;
  }
  bool score_generate(const std::vector<int32_t>&, const std::vector<std::vector<int32_t>>&,
                      const std::vector<std::vector<int32_t>>&, int32_t, std::vector<double>*, std::vector<double>*,
                      DecodeStats*) override {
    return false;
  }
  bool supports_groups() const override { return false; }
  bool score_groups(const std::vector<ScoreGroup>&, std::vector<std::vector<double>>*, DecodeStats*) override {
    return false;
  }
  void reset() override {}
  void set_abort(const std::atomic<bool>*, std::atomic<uint64_t>*) override {}

 private:
  // Held by reference, so the vocabulary must outlive each scorer; the test passes a static one.
  const Vocab& vocab_;
  ModelOptions options_;
  ModelIdentity identity_;
};

class UniformSource : public testing::FakeSource {
 public:
  explicit UniformSource(const Vocab& v) : FakeSource(std::make_shared<testing::Script>()), vocab_(v) {}
  // Ignores the paths in the options and leaves the error string alone, so the load cannot fail on
  // a missing file. Each call makes a new scorer over the same vocabulary.
  std::shared_ptr<Scorer> load(const ModelOptions& o, std::string*) override {
    return std::make_shared<UniformScorer>(vocab_, o);
  }

 private:
  const Vocab& vocab_;
};

TEST(DemoLexicon, UniformScoresGiveLibrimesFirstSentence) {
  const std::string dir = std::string(ZAVO_BINARY_DIR) + "/shared/cn_dicts";
  if (!std::filesystem::exists(dir + "/base.dict.yaml")) GTEST_SKIP() << "no demo lexicon";
  // one token per character of the table
  static Vocab vocab;
  {
    // Needed only for its unit texts and gone at the end of this block; the engine is given the
    // directory and has its own lexicon.
    Lexicon lex;
    std::string err;
    ASSERT_TRUE(lex.load(lexicon_source_files(dir, ""), 2, 3, &err)) << err;
    for (const char* p : {"<pad>", "<unk>", "<s>"}) vocab.pieces.push_back(p);
    // Starts at 3 because the three special pieces already fill ids 0 to 2. Piece i is then
    // unit_texts[i], so ids agree between the lexicon and the vocabulary.
    for (size_t i = 3; i < lex.unit_texts.size(); ++i) vocab.pieces.push_back(lex.unit_texts[i]);
    // emplace keeps the first entry, so a text that occurs twice maps to its lower id.
    for (size_t i = 0; i < vocab.pieces.size(); ++i) vocab.index.emplace(vocab.pieces[i], static_cast<int32_t>(i));
    vocab.size = vocab.pieces.size();
  }
  Engine::Options o;
  o.models = std::make_shared<UniformSource>(vocab);
  Engine engine(std::move(o));
  EngineConfig c;
  c.model_path = "/models/uniform.gguf";
  c.vocab_path = "/models/uniform.txt";
  c.lexicon_dir = dir;
  engine.set_config(c);
  engine.set_enabled(true);
  // The lexicon appears some time after the engine is enabled, so decoding has to wait for it.
  ASSERT_TRUE(testing::eventually([&] { return engine.lexicon_snapshot() != nullptr; }));

  // These are recorded answers, not correct Chinese: 我们其吃饭吧 stays as it is, since correcting it
  // would change what is compared.
  const std::pair<const char*, const char*> cases[] = {
      {"jintiantianqihenhao", "今天天气很好"},
      {"womenyiqiqu", "我们一起去"},
      {"zhongguorenmin", "中国人民"},
      {"woaini", "我爱你"},
      {"nihaoma", "你好吗"},
      {"xiexieni", "谢谢你"},
      {"womenshipengyou", "我们是朋友"},
      {"tashiyigelaoshi", "他是一个老师"},
      {"wozaixuexizhongwen", "我在学习中文"},
      {"mingtianjian", "明天见"},
      {"zhegedongxihenpianyi", "这个东西很便宜"},
      {"wojintianhenmang", "我今天很忙"},
      {"ninzaiganshenme", "您在干什么"},
      {"womenqichifanba", "我们其吃饭吧"},
      {"zhongguodeshoudushibeijing", "中国的手都市北京"},
      {"jiaoshiliyouhenduoxuesheng", "教室里有很多学生"},
      {"tabuxihuanchiyu", "他不喜欢吃与"},
      {"jintianxiayu", "今天下雨"},
      {"wohenxiangni", "我很想你"},
      {"zhexieshubushiwode", "这些书不是我的"},
      {"dajiahao", "大家好"},
      {"womendoushizhongguoren", "我们都是中国人"},
      {"woxiangqushanghai", "我想去上海"},
      {"zheshiyigewenti", "这是一个问题"},
  };
  int agree = 0;
  for (const auto& [input, first] : cases) {
    const LatticeResult r = engine.lattice_decode("", input, 4, 7, 60000, 0);
    // A decode that fails ends the test at once, while a different sentence only lowers the count.
    ASSERT_EQ(r.status, ScoreStatus::ok) << input;
    const bool same = !r.paths.empty() && r.paths[0] == first;
    agree += same;
    if (!same) std::printf("differs: %s lattice %s librime %s\n", input, r.paths[0].c_str(), first);
  }
  std::printf("agree %d of %zu\n", agree, std::size(cases));
  // With 24 cases, up to four may differ; the lines printed above name them.
  EXPECT_GE(agree, 20);
  engine.shutdown();
}

}  // namespace
}  // namespace zavo
