// The typo request on the trained model and the real lexicon: long inputs, the default budget.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/native/inproc_backend.h"
#include "core/native/tests/model_files.h"
#include "core/pipeline/engine/engine.h"

namespace zavo::input {
namespace {

TEST(ModelTypo, ALongInputGivesUpWithinItsBudgetInsteadOfTimingOut) {
  const auto model = test::trained_model();
  if (!model) GTEST_SKIP() << "no trained model in data/models or $ZAVO_MODELS_DIR";
  EngineConfig c;
  c.model_path = model->first;
  c.vocab_path = model->second;
  c.lexicon_dir = std::string(ZAVO_BINARY_DIR) + "/shared/cn_dicts";
  c.threads = 1;
  Engine engine;
  engine.set_config(c);
  engine.set_enabled(true);
  InprocBackend backend(&engine);
  backend.want_typo();
  for (int i = 0; i < 3000 && !(engine.is_ready() && engine.lexicon_snapshot()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(engine.is_ready() && engine.lexicon_snapshot());
  // the first request loads the typo model; its answer does not count here
  backend.typo("文件", "nihao", 2, 1, 7, 2000, 7, "");
  for (const char* input : {"xianshicibangzhushuomingbingtuichuchengxu", "zhengzaituisongzimozudaoyuanchengcangku",
                            "qingshuruninxiangyaosousuodeguanjianci"}) {
    const logic::TypoOutcome out = backend.typo("错误：", input, 2, 1, 7, 60, 7, "");
    EXPECT_NE(out.reason, "timeout") << input;
  }
  EXPECT_EQ(backend.timeouts(), 0);
  engine.shutdown();
}

}  // namespace
}  // namespace zavo::input
