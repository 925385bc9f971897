/*
 * Tests how a model is planned, loaded and used through its cached contexts. The first tests need
 * no model file: they check the cell and sequence plan and the thread choice as plain arithmetic.
 * The others write small generated models to a temporary directory, load them and check refusals,
 * identity, slot reuse, aborts, scoring and clones. Slot tests depend on call order, since each
 * ensure_context call changes which slot is the oldest and which tokens can be lent to the next
 * context. Numerical results are compared with a second model or with token-by-token decoding.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cmath>
#include <fstream>

#include "core/inference/backend.h"
#include "core/inference/model_util.h"
#include "core/inference/tests/fixture.h"
#include "core/inference/zavo_model.h"

namespace zavo {
namespace {

using testing::TempDir;
using Layout = ZavoModel::ContextLayout;

TEST(ModelPlan, Layouts) {
  // T is the context length handed to the planner. The values in want follow the order checked
  // below: slots, group slots, sequences, cells, batch, group cells. In the unified cases the cell
  // total is rounded up to a multiple of 256, so 956 becomes 1024 and 3260 becomes 3328.
  struct Case {
    const char* name;
    ModelOptions o;
    int32_t T;
    Layout want;
  };
  ModelOptions defaults;
  ModelOptions big = defaults;
  big.max_candidates = 127;  // 127 + 2 + 112 + 16 = 257 sequences
  ModelOptions fits = defaults;
  // 126 + 2 + 112 + 16 = 256 sequences, the largest total that still keeps the group slots. One
  // more candidate drops all 16 of them, which leaves 257 - 16 = 241.
  fits.max_candidates = 126;
  ModelOptions split = defaults;
  // Without a unified cache the cells are counted per sequence: 130 sequences of 128 + 12 = 140
  // cells each, and no group slots.
  split.kv_unified = false;
  ModelOptions hint = defaults;
  hint.ctx_hint = 20;
  ModelOptions short_hint = defaults;
  short_hint.ctx_hint = 4;
  std::vector<Case> cases = {
      // group slots get the cells of one chunk's four contexts: 128 x 2 + 16 x 12 + 4 x 127 = 956
      // (16 histories of 31 tokens take 496 of those 508)
      {"defaults", defaults, 128, {2, 16, 146, 1024, 146, 508}},
      {"257 drops groups", big, 128, {2, 0, 241, 1792, 241, 0}},
      {"256 keeps groups", fits, 128, {2, 16, 256, 2304, 256, 508}},
      {"not unified", split, 128, {2, 0, 130, 130 * 140, 130, 0}},
      // group slots hold 16 x 20 cells; 1.2 x (20 x 2 + 320 + 18 + 112) = 588 -> 768; batch
      // min(roundup64(208), 146)
      {"hint", hint, 128, {2, 16, 146, 768, 146, 320}},
      // a short hint still leaves the group slots one context of 127 tokens:
      // 1.2 x (4 x 2 + 127 + 18 + 112) = 318 -> 512
      {"short hint", short_hint, 128, {2, 16, 146, 512, 146, 127}},
      // sixteen short histories outweigh one chunk: 32 x 2 + 16 x 12 + 16 x 31 = 752
      {"short model", defaults, 32, {2, 16, 146, 768, 146, 496}},
      // 512 x 2 + 16 x 12 + 4 x 511 = 3260
      {"long model", defaults, 512, {2, 16, 146, 3328, 512, 2044}},
  };
  for (const auto& c : cases) {
    Layout l = ZavoModel::plan_context(c.o, c.T);
    EXPECT_EQ(l.slots, c.want.slots) << c.name;
    EXPECT_EQ(l.group_slots, c.want.group_slots) << c.name;
    EXPECT_EQ(l.n_seq, c.want.n_seq) << c.name;
    EXPECT_EQ(l.n_ctx, c.want.n_ctx) << c.name;
    EXPECT_EQ(l.n_batch, c.want.n_batch) << c.name;
    EXPECT_EQ(l.group_cells, c.want.group_cells) << c.name;
  }
}

TEST(ModelPlan, ThreadChoice) {
  ModelOptions o;
  o.n_threads = 8;
  o.small_threads = 4;
  o.small_batch = 4;
  // The small_batch limit is inclusive: a batch of 4 takes the small thread count and a batch of 5
  // the full one.
  EXPECT_EQ(ZavoModel::select_threads(o, 4), 4);
  EXPECT_EQ(ZavoModel::select_threads(o, 5), 8);
  o.small_threads = 8;
  EXPECT_EQ(ZavoModel::select_threads(o, 1), 8);
  o.n_threads = 0;
  // With n_threads at zero the answer is still one thread, neither zero nor the 8 of
  // small_threads.
  EXPECT_EQ(ZavoModel::select_threads(o, 1), 1);
}

class ModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::quiet_llama(); }
  TempDir dir;
};

// Each case changes one thing about a loadable setup and expects a null model with an exact
// message, so the wording of the errors is part of what is fixed here.
TEST_F(ModelTest, RefusesWhatIsNotOurModel) {
  gen::Shape shape;
  ModelOptions o = testing::make_model(dir, shape, "ok");
  std::string err;

  ModelOptions gpu = o;
  gpu.gpu = true;
  // The path names no file, yet the expected error is about the GPU. The GPU check therefore has
  // to come before the model file is opened.
  gpu.model_path = dir.file("absent.gguf");
  EXPECT_EQ(ZavoModel::load(gpu, &err), nullptr);
  EXPECT_EQ(err, "gpu unavailable: no_backend");

  gen::Shape llama = shape;
  llama.arch = "llama";
  ModelOptions l = testing::make_model(dir, llama, "llama");
  EXPECT_EQ(ZavoModel::load(l, &err), nullptr);
  EXPECT_EQ(err, "not a Zavo model (architecture llama)");

  // The temporary stream closes at the end of the statement, so the bytes are on disk before load
  // reads them.
  std::ofstream(dir.file("junk.gguf")) << "this is not a model file at all";
  ModelOptions junk = o;
  junk.model_path = dir.file("junk.gguf");
  EXPECT_EQ(ZavoModel::load(junk, &err), nullptr);
  EXPECT_EQ(err, "model unreadable: " + junk.model_path);

  gen::write_vocab(shape.n_vocab - 1, dir.file("short.txt"));
  ModelOptions shortv = o;
  shortv.vocab_path = dir.file("short.txt");
  EXPECT_EQ(ZavoModel::load(shortv, &err), nullptr);
  EXPECT_EQ(err, "vocab has 63 entries but model has 64");

  // gate rows that do not fill a multiple of 32 are not taken as fused; the shape check fails
  gen::Shape odd;
  odd.variant = "fused";
  // This makes 128 + 128 + 2 = 258 rows, two more than a multiple of 32.
  odd.qkv_rows = 64 * 2 + 2 * 32 * 2 + 2;
  ModelOptions bad = testing::make_model(dir, odd, "odd");
  EXPECT_EQ(ZavoModel::load(bad, &err), nullptr);
  EXPECT_EQ(err, "model unreadable: " + bad.model_path);

  // a differential layer needs two query heads per key-value head
  gen::Shape heads;
  heads.variant = "gate";
  heads.n_head_kv = 4;
  ModelOptions h = testing::make_model(dir, heads, "heads");
  EXPECT_EQ(ZavoModel::load(h, &err), nullptr);
  EXPECT_EQ(err, "model unreadable: " + h.model_path);

  // head layouts whose tensors have consistent shapes but that the graph cannot multiply out
  struct Layout {
    const char* variant;
    int n_head_kv, head_dim;
  };
  // Layout means the local struct here; it hides the alias for the planner's layout inside this
  // test.
  for (Layout bad_heads : {Layout{"plain", 4, 32},    // heads wider than the embedding
                           Layout{"plain", 3, 0},     // key-value heads that do not divide the heads
                           Layout{"fused", 2, 16}}) {  // pair outputs narrower than the embedding
    gen::Shape s;
    s.variant = bad_heads.variant;
    s.n_head_kv = bad_heads.n_head_kv;
    s.head_dim = bad_heads.head_dim;
    ModelOptions m = testing::make_model(dir, s, "layout");
    // All three models are made under the same label, so a message left from the previous round
    // could satisfy the check below.
    err.clear();
    EXPECT_EQ(ZavoModel::load(m, &err), nullptr) << bad_heads.variant << " " << bad_heads.n_head_kv;
    EXPECT_EQ(err, "model unreadable: " + m.model_path);
  }
}

TEST_F(ModelTest, IdentityFromAnOpenFile) {
  gen::Shape shape;
  shape.name = "tiny";
  ModelOptions o = testing::make_model(dir, shape, "m");
  std::string err;
  auto plain = ZavoModel::load(o, &err);
  ASSERT_TRUE(plain) << err;
  // Without from_handle the model still loads, but its name stays empty and its fingerprint is not
  // valid.
  EXPECT_EQ(plain->identity().name, "");
  EXPECT_FALSE(plain->identity().fingerprint.valid());

  o.from_handle = true;
  auto m = ZavoModel::load(o, &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->identity().name, "tiny");
  EXPECT_EQ(m->identity().n_layer, 2);
  EXPECT_EQ(m->identity().n_vocab, 64);
  std::ifstream f(o.model_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The fingerprint is the first four bytes of the file's SHA-256 in lowercase hex: eight
  // characters, plus one for the terminator.
  char want[9];
  snprintf(want, sizeof want, "%02x%02x%02x%02x", d[0], d[1], d[2], d[3]);
  EXPECT_EQ(m->identity().fingerprint.get(), want);
}

// Gives each test a newly loaded model with a context length of 32, so slot numbers and ages start
// from a known state.
class SlotTest : public ModelTest {
 protected:
  void SetUp() override {
    gen::Shape shape;
    shape.n_ctx = 32;
    opts = testing::make_model(dir, shape, "m");
    std::string err;
    model = ZavoModel::load(opts, &err);
    ASSERT_TRUE(model) << err;
  }
  static std::vector<int32_t> seq(std::initializer_list<int32_t> t) { return t; }
  ModelOptions opts;
  // Declared in the derived fixture, so it is destroyed before the temporary directory in the base
  // class.
  std::unique_ptr<ZavoModel> model;
};

// The slot that is overwritten and the slot that lends its prefix are chosen separately. Z shares
// five tokens with Y but one with X, so it takes X's place while copying from Y.
TEST_F(SlotTest, DonorAndVictim) {
  auto X = seq({2, 9, 9, 9, 9, 9});
  auto Y = seq({2, 3, 4, 5, 6, 7, 8});
  auto Z = seq({2, 3, 4, 5, 6, 20, 21, 22});
  ASSERT_EQ(model->ensure_context(X, nullptr), 0);
  ASSERT_EQ(model->ensure_context(Y, nullptr), 1);
  DecodeStats st;
  EXPECT_EQ(model->ensure_context(Z, &st), 0);  // X is older; Y lends its first 5 tokens
  // Z has 8 tokens and 5 are borrowed, which leaves 3 to decode.
  EXPECT_EQ(st.ctx_tokens, 3);
  EXPECT_TRUE(st.ctx_reused);
  EXPECT_FALSE(st.ctx_hit);
  EXPECT_TRUE(model->has_context(Z));
  EXPECT_TRUE(model->has_context(Y));
  EXPECT_FALSE(model->has_context(X));

  // the logits after a reused prefix equal a fresh decode of the whole context
  std::string err;
  auto fresh = ZavoModel::load(opts, &err);
  ASSERT_TRUE(fresh);
  int32_t s = fresh->ensure_context(Z, nullptr);
  ASSERT_GE(s, 0);
  const auto& a = model->slots()[0].logits;
  const auto& b = fresh->slots()[s].logits;
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5);

  // An exact match returns its slot without any decode. It also shows that lending a prefix left Y
  // intact.
  DecodeStats hit;
  EXPECT_EQ(model->ensure_context(Y, &hit), 1);
  EXPECT_TRUE(hit.ctx_hit);
  EXPECT_EQ(hit.decode_calls, 0);
}

TEST_F(SlotTest, ExtensionsPrefixesAndLimits) {
  auto X = seq({2, 9, 8});
  auto Y = seq({2, 3, 4, 5});
  ASSERT_EQ(model->ensure_context(X, nullptr), 0);
  ASSERT_EQ(model->ensure_context(Y, nullptr), 1);
  // Touching X again makes Y the least recently used slot, which sets up the in-place extension
  // that follows.
  ASSERT_EQ(model->ensure_context(X, nullptr), 0);
  DecodeStats one;
  auto Y1 = seq({2, 3, 4, 5, 6});
  EXPECT_EQ(model->ensure_context(Y1, &one), 1);  // donor and least recently used: extended in place
  EXPECT_EQ(one.ctx_tokens, 1);
  EXPECT_TRUE(one.ctx_reused);
  EXPECT_TRUE(model->has_context(X));
  DecodeStats pre;
  auto P = seq({2, 3, 4});
  // P is the start of Y1, but the stored logits belong to the end of Y1. Two tokens are reused and
  // the third is decoded to get logits for P; it lands in slot 0 because X is now the older one.
  EXPECT_EQ(model->ensure_context(P, &pre), 0);  // a proper prefix decodes its last token again
  EXPECT_EQ(pre.ctx_tokens, 1);

  // A context may fill all 32 positions. One token more, or no token at all, is refused with -1.
  std::vector<int32_t> full(32, 7), over(33, 7);
  full[0] = over[0] = 2;
  EXPECT_GE(model->ensure_context(full, nullptr), 0);
  EXPECT_EQ(model->ensure_context(over, nullptr), -1);
  EXPECT_EQ(model->ensure_context({}, nullptr), -1);

  model->reset();
  EXPECT_FALSE(model->has_context(full));
  for (const auto& s : model->slots()) EXPECT_FALSE(s.valid);
  // After a reset the free sequences number 16 + 112 = 128. The 2 context slots and 16 group slots
  // are not part of this count.
  EXPECT_EQ(model->free_seq_count(), 16u + 112u);
}

TEST_F(SlotTest, AbortStopsTheDecodeAndCounts) {
  std::atomic<bool> stop{true};
  std::atomic<uint64_t> ticks{0};
  // The model works through these pointers during decodes, so both variables must stay alive until
  // they are detached further down.
  model->set_abort(&stop, &ticks);
  EXPECT_EQ(model->ensure_context(seq({2, 3, 4, 5}), nullptr), -1);
  EXPECT_GT(ticks.load(), 0u);
  // An aborted decode must not leave the slot claiming tokens, or a later call could reuse cells
  // that were never completed.
  EXPECT_TRUE(model->slots()[0].tokens.empty());
  model->set_abort(nullptr, &ticks);  // counted, never stopped
  const uint64_t before = ticks.load();
  EXPECT_GE(model->ensure_context(seq({2, 3, 4, 5}), nullptr), 0);
  EXPECT_GT(ticks.load(), before);
  model->set_abort(nullptr, nullptr);
  const uint64_t after = ticks.load();
  EXPECT_GE(model->ensure_context(seq({2, 6, 7}), nullptr), 0);
  EXPECT_EQ(ticks.load(), after);
}

TEST_F(SlotTest, ScoresAreLogProbabilitiesOfTheContinuation) {
  auto ctx = seq({2, 3, 4});
  std::vector<double> out;
  EXPECT_TRUE(model->score(ctx, {}, &out, nullptr));
  EXPECT_TRUE(out.empty());
  // An empty candidate does not fail the call; it gets kNotScored in its own place so that results
  // stay lined up with the input.
  ASSERT_TRUE(model->score(ctx, {{5}, {5, 6, 7}, {}}, &out, nullptr));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], kNotScored);

  // the same numbers from contexts decoded one token at a time
  auto logp = [&](std::vector<int32_t> c, int32_t next) {
    int32_t s = model->ensure_context(c, nullptr);
    const auto& lg = model->slots()[s].logits;
    float m;
    double l;
    log_normalizer(lg.data(), lg.size(), &m, &l);
    // Log softmax of one token: m is the largest logit and l the log of the summed exponentials
    // after subtracting m.
    return lg[next] - m - l;
  };
  const double one = logp(ctx, 5);
  // The chain rule: log p(5), plus log p(6) given 5, plus log p(7) given 5 and 6. Each added term
  // is negative, which is why the longer candidate must score lower than its first token alone.
  const double three = one + logp({2, 3, 4, 5}, 6) + logp({2, 3, 4, 5, 6}, 7);
  EXPECT_NEAR(out[0], one, 1e-4);
  EXPECT_NEAR(out[1], three, 2e-3);
  EXPECT_LT(out[1], out[0]);
}

TEST_F(SlotTest, ABatchLargerThanTheContextBatchIsSplit) {
  auto ctx = seq({2, 3, 4});
  std::vector<std::vector<int32_t>> cands;
  for (int i = 0; i < 16; ++i) {
    std::vector<int32_t> c;
    // The first tokens are 3 + 7i mod 60, which differ for all 16 values of i, so no prefixes can
    // be merged and the token count stays at its full size.
    for (int k = 0; k < 12; ++k) c.push_back(3 + (i * 7 + k * 3) % 60);
    cands.push_back(c);
  }
  // The context's own logits score a candidate's first token and its last token needs no decode,
  // so 12 tokens cost 11 each: 16 x 11 = 176.
  ASSERT_GT(16 * 11, model->layout().n_batch);
  std::vector<double> all, one;
  DecodeStats st;
  ASSERT_TRUE(model->score(ctx, cands, &all, &st));
  EXPECT_EQ(st.cand_tokens, 16 * 11);
  EXPECT_EQ(model->free_seq_count(), 16u + 112u);  // every scratch sequence came back
  for (size_t i : {size_t(0), size_t(15)}) {
    ASSERT_TRUE(model->score(ctx, {cands[i]}, &one, nullptr));
    EXPECT_NEAR(all[i], one[0], 1e-3) << i;
  }
}

TEST_F(SlotTest, ClonesShareWeightsAndMeasureDecodes) {
  std::string err;
  auto clone = model->clone_context(opts, true, &err);
  ASSERT_TRUE(clone) << err;
  auto ctx = seq({2, 10, 11, 12});
  int32_t a = model->ensure_context(ctx, nullptr), b = clone->ensure_context(ctx, nullptr);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Compared for exact equality, not within a tolerance: the clone must compute precisely what the
  // original does.
  EXPECT_EQ(model->slots()[a].logits, clone->slots()[b].logits);

  EXPECT_GT(model->measure_decode_ms(), 0.0);
  EXPECT_FALSE(model->has_context(ctx));  // the measurement cleared the memory, so the slots are gone

  gen::Shape two;
  two.n_ctx = 2;
  ModelOptions o2 = testing::make_model(dir, two, "two");
  auto m2 = ZavoModel::load(o2, &err);
  ASSERT_TRUE(m2) << err;
  // A context length of 2 is too short to measure, and -1 reports that instead of a time.
  EXPECT_EQ(m2->measure_decode_ms(), -1.0);
  // This fails only if the cache is unified and group scoring is still missing.
  EXPECT_FALSE(m2->supports_groups() == false && o2.kv_unified);

  ModelOptions split = opts;
  split.kv_unified = false;
  auto s = ZavoModel::load(split, &err);
  ASSERT_TRUE(s) << err;
  EXPECT_FALSE(s->supports_groups());
  EXPECT_TRUE(s->groups().empty());
}

TEST_F(ModelTest, ContextsLongerThanTheBatchAreDecodedInParts) {
  gen::Shape shape;
  shape.n_ctx = 256;
  ModelOptions o = testing::make_model(dir, shape, "long");
  ModelOptions hinted = o;
  hinted.ctx_hint = 4;
  std::string err;
  auto small = ZavoModel::load(hinted, &err);
  auto plain = ZavoModel::load(o, &err);
  ASSERT_TRUE(small && plain) << err;
  // The hint shrinks the batch below the 250 tokens used here. Two decode calls are then needed,
  // and the final logits must still match those of the model without the hint.
  ASSERT_LT(small->layout().n_batch, 250);
  std::vector<int32_t> ctx = {2};
  for (int i = 1; i < 250; ++i) ctx.push_back(3 + i % 61);
  DecodeStats st;
  int32_t a = small->ensure_context(ctx, &st);
  int32_t b = plain->ensure_context(ctx, nullptr);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(st.decode_calls, 2);
  for (int v = 0; v < 64; ++v) EXPECT_NEAR(small->slots()[a].logits[v], plain->slots()[b].logits[v], 1e-3);
}

TEST(ModelUtil, LogNormalizer) {
  std::vector<float> v = {1.0f, 2.0f, 3.0f};
  float m;
  double l;
  double r = log_normalizer(v.data(), v.size(), &m, &l);
  EXPECT_EQ(m, 3.0f);
  // With the maximum 3 taken out, the sum is e^-2 + e^-1 + 1, about 1.503, and its log is about
  // 0.408. Subtracting the maximum first keeps the exponentials from overflowing for large logits.
  EXPECT_NEAR(l, std::log(std::exp(-2.0) + std::exp(-1.0) + 1.0), 1e-12);
  EXPECT_EQ(r, l);
}

}  // namespace
}  // namespace zavo
