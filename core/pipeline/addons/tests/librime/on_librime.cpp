// The add-ons on real librime over the demo's shared data: the lunar database through the
// reverse lookups, the A-not-A question through the schema's dictionary, and a session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/api/session.h"
#include "core/api/tests/harness.h"
#include "core/logic/ab_question/ab_question.h"
#include "core/native/rime_dicts.h"
#include "core/native/rime_host.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/sync/core_link.h"

#include <filesystem>
#include <fstream>

namespace zavo {
namespace {

using test::CoreHarness;
using test::Snap;

std::string demo_shared() { return std::string(ZAVO_BINARY_DIR) + "/shared"; }

// Every test starts on its own harness and session. The session is created from the core in h and
// is destroyed in TearDown, which runs before the members are, so the core outlives it.
class OnLibrime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    ZavoHostInfo host{sizeof(ZavoHostInfo), "test", false};
    ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
  }
  void TearDown() override {
    // The hidden-word test destroys the session itself and leaves a null pointer behind, which
    // must not be destroyed again.
    if (session) zavo_session_destroy(session);
  }
  std::vector<std::string> menu() const {
    // A snapshot that holds nothing yet gives an empty menu instead of a null access.
    std::vector<std::string> out;
    for (uint32_t i = 0; s.s && i < s->candidate_count; ++i) out.push_back(s->candidates[i].text);
    return out;
  }

  CoreHarness h{demo_shared()};
  ZavoSession* session = nullptr;
  Snap s;
};

TEST_F(OnLibrime, LunarRecordsReadBack) {
  input::native::RimeDicts dicts;
  // A record is year, month, day, weekday, animal and solar term joined by dashes, so a day
  // without a term ends in a dash. The year changes at the lunar New Year and not at 立春: 20240204
  // carries that term and is still 癸卯, while 20240210 is 甲辰. Leap months are marked with 闰.
  struct Row { const char* date; const char* record; };
  const Row rows[] = {
      {"19000101", "己亥-十二月-初一-星期一-猪-"},
      {"19000131", "庚子-正月-初一-星期三-鼠-"},
      {"20000205", "庚辰-正月-初一-星期六-龙-"},
      {"20240210", "甲辰-正月-初一-星期六-龙-"},
      {"20240204", "癸卯-十二月-二十五-星期日-兔-立春"},
      {"20241221", "甲辰-十一月-二十一-星期六-龙-冬至"},
      {"20200523", "庚子-闰四月-初一-星期六-鼠-"},
      {"20200621", "庚子-五月-初一-星期日-鼠-夏至"},
      {"20331222", "癸丑-闰十一月-初一-星期四-牛-"},
      {"20230322", "癸卯-闰二月-初一-星期三-兔-"},
      {"20250725", "乙巳-闰六月-初一-星期五-蛇-"},
      {"20340219", "甲寅-正月-初一-星期日-虎-"},
      {"21000209", "庚申-正月-初一-星期二-猴-"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.date);
    // A missing record becomes "-", so the test reports a mismatch for that date and goes on to
    // the next row.
    EXPECT_EQ(dicts.reverse_lookup("lua/lunar.db", r.date).value_or("-"), r.record);
  }
  // The data covers 1900 to 2100. The days just outside must be missing, not answered with a
  // neighbouring record.
  EXPECT_EQ(dicts.reverse_lookup("lua/lunar.db", "18991231"), std::nullopt);
  EXPECT_EQ(dicts.reverse_lookup("lua/lunar.db", "21010101"), std::nullopt);
  EXPECT_TRUE(dicts.reverse_lookup("lua/lunar.db", "21001231").has_value());
}

TEST_F(OnLibrime, QuestionBuilderQueriesTheDictionary) {
  test::type(session, "xi", s);
  auto host = input::native::make_host(session->rime->session_id);
  ASSERT_TRUE(host);
  bool ran = false;
  // The ran flag separates a query that took place and found nothing from one that could not be
  // made.
  const auto cands = host->query("xihuan", logic::QuerySegment::whole, 33, ran);
  ASSERT_TRUE(ran);
  // An end of 6 is the full length of "xihuan", so a word that covers only part of the input does
  // not count.
  bool found = false;
  for (const auto& c : cands)
    if (c.text == "喜欢" && c.end == 6 && logic::AbQuestion::predicates().count(c.text)) found = true;
  EXPECT_TRUE(found);
  logic::AbQuestion q(*host);
  q.init();
  ASSERT_TRUE(q.active());
  EXPECT_TRUE(q.matches_spelling("喜欢", "xihuan", std::string("xi")));
  const auto out = q.translate("xibuxihuan", 0, 10);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].text, "喜不喜欢");
}

TEST_F(OnLibrime, SessionShowsTheTools) {
  test::type(session, "xibuxihuan", s);
  auto m = menu();
  ASSERT_GE(m.size(), 2u);
  // Right behind librime's sentence; typed key by key, the reranking filter may put a sentence
  // that keeps the beginning shown for the shorter input ahead of both.
  const auto at = std::find(m.begin(), m.end(), "喜不喜欢") - m.begin();
  EXPECT_GE(at, 1);
  EXPECT_LE(at, 2);
  // The composition has to be emptied first, or "uuid" would be appended to the letters already
  // typed.
  ASSERT_EQ(zavo_session_process_key(session, 0xff1b, 0, s.out()), ZAVO_STATUS_OK);  // Escape
  test::type(session, "uuid", s);
  m = menu();
  ASSERT_FALSE(m.empty());
  // A UUID in text form has 32 hex digits and 4 hyphens.
  EXPECT_EQ(m[0].size(), 36u);
}

TEST_F(OnLibrime, HiddenWordStaysHiddenInANewSession) {
  test::type(session, "nihao", s);
  ASSERT_FALSE(menu().empty());
  ASSERT_EQ(menu()[0], "你好");
  ASSERT_EQ(zavo_session_process_key(session, 'x', 4, s.out()), ZAVO_STATUS_OK);  // Control+x
  EXPECT_EQ(menu()[0], "你");
  zavo_session_destroy(session);
  // Cleared at once, so that a failing create on the next line does not leave TearDown with a dead
  // session.
  session = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
  // The new session has to learn of the hidden word from what the first one left behind.
  test::type(session, "nihao", s);
  for (const auto& t : menu()) EXPECT_NE(t, "你好");
  std::ifstream in(h.user().path() / "zavo/cold_word_drop.tsv");
  // The extra parentheses keep this from being parsed as the declaration of a function.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "hide\t你好\tnihao\n");
}

TEST_F(OnLibrime, SyncReplacesTheColdWordFileThroughTheStore) {
  auto link = input::sync::core_link(h.core());
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->update_cold_words);
  const std::string dir = h.user().str();
  // The store is loaded before the callback writes the file, so finding 你好 afterwards proves that
  // the loaded store took over the new content.
  auto store = addons::get_or_load_store(dir, false);
  link->update_cold_words([&] {
    EXPECT_FALSE(store->load_lock.try_lock());  // the store's lock is held
    std::filesystem::create_directories(h.user().path() / "zavo");
    std::ofstream(h.user().path() / "zavo/cold_word_drop.tsv") << "drop\t你好\n";
    return true;
  });
  EXPECT_EQ(addons::list_cold_dropped_words(dir), std::vector<std::string>{"你好"});
  test::type(session, "nihao", s);
  for (const auto& t : menu()) EXPECT_NE(t, "你好");
}

}  // namespace
}  // namespace zavo
