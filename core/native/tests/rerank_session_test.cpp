// The reranking filter, processor and app context inside a native session on real librime, over
// the demo schema, with a scripted backend installed in place of the in-process one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/api/tests/harness.h"
#include "core/include/zavo_settings.h"
#include "core/logic/shared.h"
#include "core/logic/tests/fakes.h"
#include "core/native/session_services.h"

namespace zavo::input::native {
namespace {

using test::CoreHarness;
using test::Snap;

constexpr int kEscape = 0xff1b;
const std::string kBadge = "\xE2\x97\x87";  // the configuration's default badge

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

class RerankSessionTest : public ::testing::Test {
 protected:
  RerankSessionTest() : h(std::string(ZAVO_BINARY_DIR) + "/shared") {}
  void SetUp() override {
    logic::shared().cache.reset();
    logic::shared().freq.clear();
    logic::shared().pairs.reset_all();
    session_services::set_ai_backend(&backend);
    std::ofstream(h.user().path() / "select_stats.enabled");
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    ZavoHostInfo host{sizeof(ZavoHostInfo), "test", false};
    ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
    ASSERT_EQ(zavo_session_set_option(session, "ai_rerank", true, s.out()), ZAVO_STATUS_OK);
  }
  void TearDown() override {
    if (session) zavo_session_destroy(session);
    session_services::set_ai_backend(nullptr);
  }
  void type(const std::string& keys) { test::type(session, keys, s); }
  void key(int code) { ASSERT_EQ(zavo_session_process_key(session, code, 0, s.out()), ZAVO_STATUS_OK); }
  std::vector<std::pair<std::string, std::string>> page() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (uint32_t i = 0; i < s->candidate_count; ++i)
      out.emplace_back(s->candidates[i].text, s->candidates[i].comment ? s->candidates[i].comment : "");
    return out;
  }
  std::vector<std::vector<std::string>> stats() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(h.user().path() / "select_stats.tsv");
    for (std::string line; std::getline(in, line);) out.push_back(split(line, '\t'));
    return out;
  }

  logic::fakes::FixedClock clock;
  CoreHarness h;
  logic::fakes::ScriptedBackend backend;
  ZavoSession* session = nullptr;
  Snap s;
};

TEST_F(RerankSessionTest, ModelPreferenceLeadsTheMenuWithTheBadge) {
  // Two Han characters of context let the model's scores count.
  type("nihao");
  key(' ');
  ASSERT_EQ(s->commit_text ? std::string(s->commit_text) : "", "你好");
  clock.advance(5);

  type("ni");
  const auto plain = page();
  ASSERT_GE(plain.size(), 3u);
  key(kEscape);
  logic::shared().cache.reset();
  const std::string third = plain[2].first;
  backend.text_scores[third] = 0.0;  // far above every other text's -20

  type("ni");
  auto menu = page();
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu[0].first, third);
  EXPECT_NE(menu[0].second.find(kBadge), std::string::npos) << menu[0].second;
  key(kEscape);

  // The same input and context again: the scores come from the cache.
  const size_t calls = backend.calls.size();
  type("ni");
  EXPECT_EQ(page()[0].first, third);
  key('1');
  EXPECT_EQ(std::string(s->commit_text ? s->commit_text : ""), third);
  EXPECT_EQ(std::count(backend.calls.begin() + static_cast<std::ptrdiff_t>(calls),
                       backend.calls.end(), "score"),
            0);
  clock.advance(5);

  // The commit changed the context: a new model call.
  type("ni");
  key('1');

  const auto lines = stats();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& f : lines) ASSERT_EQ(f.size(), 18u);
  EXPECT_EQ(lines[0][3], "5");  // nihao
  EXPECT_EQ(lines[1][1], "1");  // ai_rerank on
  EXPECT_EQ(lines[1][10], "hit");
  EXPECT_EQ(lines[1][6], "1");          // final rank
  EXPECT_EQ(lines[1][5], "3");          // librime's rank
  EXPECT_EQ(lines[1][14], "rime_ice");  // schema
  EXPECT_EQ(lines[2][10], "miss");
}

TEST_F(RerankSessionTest, QuickBackSpaceTakesTheCommitBackFromPersonalMemory) {
  type("nihao");
  key(' ');
  clock.advance(1);
  type("shijie");
  key(' ');
  ASSERT_EQ(std::string(s->commit_text ? s->commit_text : ""), "世界");
  EXPECT_GT(logic::shared().pairs.eff("你好", "世界", std::nullopt), 0.0);
  clock.advance(2);
  key(0xff08);  // BackSpace into the host, within the undo window
  EXPECT_EQ(logic::shared().pairs.eff("你好", "世界", std::nullopt), 0.0);
}

TEST_F(RerankSessionTest, OptionChangesReachTheProcessor) {
  ASSERT_EQ(zavo_session_set_option(session, "ai_ctx_reset", true, s.out()), ZAVO_STATUS_OK);
  bool on = true;
  ASSERT_EQ(zavo_session_get_option(session, "ai_ctx_reset", &on), ZAVO_STATUS_OK);
  EXPECT_FALSE(on);  // the processor switches it back off after resetting the context
}

TEST_F(RerankSessionTest, SecondStageFollowsTheSettingsSwitch) {
  // The shipped schema switches the second stage on.
  bool on = false;
  ASSERT_EQ(zavo_session_get_option(session, "ai_stage2", &on), ZAVO_STATUS_OK);
  EXPECT_TRUE(on);
  const std::string badge2 = "\xE2\x97\x88";
  auto staged = [&] {
    logic::shared().cache.reset();
    type("nihao");
    key(' ');
    clock.advance(5);
    // librime's sentence covers the input; the model prefers another head for its first word
    type("shijiehenda");
    bool found = false;
    for (const auto& [text, comment] : page()) found = found || comment.find(badge2) != std::string::npos;
    key(kEscape);
    return found;
  };
  backend.text_scores["视界"] = 0.0;
  EXPECT_TRUE(staged());
  ASSERT_EQ(zavo_settings_write_json(h.user().str().c_str(), "{\"llm_rerank/stage2\":false}", nullptr),
            ZAVO_STATUS_OK);
  ASSERT_EQ(zavo_core_deploy(h.core(), false), ZAVO_STATUS_OK);
  h.wait_idle();
  EXPECT_FALSE(staged());
}

TEST_F(RerankSessionTest, WithoutBackendTheMenuKeepsLibrimeOrderAndStaysUnscored) {
  session_services::set_ai_backend(nullptr);
  zavo_session_destroy(session);
  ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  ZavoHostInfo host{sizeof(ZavoHostInfo), "test", false};
  ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
  type("ni");
  const auto menu = page();
  ASSERT_FALSE(menu.empty());
  for (const auto& [text, comment] : menu) EXPECT_EQ(comment.find(kBadge), std::string::npos);
  key('1');
  const auto lines = stats();
  ASSERT_EQ(lines.size(), 1u);
  // The demo schema switches "ai_rerank" on; without a backend the model's part reads "off".
  EXPECT_EQ(lines[0][10], "off");
  EXPECT_TRUE(backend.calls.empty());
}

}  // namespace
}  // namespace zavo::input::native
