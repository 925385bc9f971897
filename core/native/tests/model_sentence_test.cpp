// Whole-sentence alternatives for a long input, on real librime with the shipped schema and the
// trained model; the engine answers synchronously here so the menu is final after each key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/api/tests/harness.h"
#include "core/native/tests/model_files.h"

namespace zavo::input::native {
namespace {

const bool kSync = setenv("ZAVO_SYNC_AI", "1", 1) == 0;

size_t chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ModelSentence, ALongInputGetsTheLexiconsSentencesScoredWithLibrimesOwn) {
  ASSERT_TRUE(kSync);
  const auto model = test::trained_model();
  if (!model) GTEST_SKIP() << "no trained model in data/models or $ZAVO_MODELS_DIR";
  test::CoreHarness h(std::string(ZAVO_BINARY_DIR) + "/shared");
  std::ofstream(h.user().path() / "rime_ice.custom.yaml")
      << "patch:\n  llm_rerank/student_model: \"" << model->first << "\"\n  llm_rerank/student_vocab: \""
      << model->second << "\"\n  llm_rerank/cpu_cores: 1\n";
  ASSERT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_OK);
  h.wait_idle();
  ZavoSession* session = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  ZavoHostInfo host{sizeof(ZavoHostInfo), "test", false};
  test::Snap s;
  ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
  // the engine loads on its first request
  test::type(session, "n", s);
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_CLEAR, 0, s.out()), ZAVO_STATUS_OK);
  for (int i = 0; i < 600; ++i) {
    ZavoAiStatus st{};
    st.struct_size = sizeof st;
    if (zavo_core_ai_get_status(h.core(), &st) == ZAVO_STATUS_OK && st.state == ZAVO_AI_READY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // librime alone offers one sentence for the whole input, 显示次帮助说明
  const std::string want = "显示此帮助说明";
  test::type(session, "xianshicibangzhushuoming", s);
  std::vector<std::string> whole;
  for (uint32_t i = 0; i < s->candidate_count; ++i)
    if (chars(s->candidates[i].text) == chars(want)) whole.push_back(s->candidates[i].text);
  EXPECT_GE(whole.size(), 2u);
  ASSERT_GT(s->candidate_count, 0u);
  EXPECT_EQ(std::string(s->candidates[0].text), want);
  zavo_session_destroy(session);
}

}  // namespace
}  // namespace zavo::input::native
