// The librime adapters against a deployed fixture schema.
#include <gtest/gtest.h>
#include <rime/candidate.h>
#include <rime/context.h>
#include <rime/menu.h>
#include <rime/translation.h>

#include <filesystem>
#include <fstream>

#include "core/api/session.h"
#include "core/api/tests/harness.h"
#include "core/native/menu_cursor.h"
#include "core/native/rime_dicts.h"
#include "core/native/rime_host.h"
#include "core/native/signals.h"

namespace zavo::input::native {
namespace {

using test::CoreHarness;
using test::Snap;

// Gives each test a fresh, activated session. The tests drive it through the public session API
// and use its librime id to call the adapters directly, so both views refer to the same context.
class Adapters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    ZavoHostInfo host{sizeof(ZavoHostInfo), "test", false};
    ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
    // The adapters take librime's numeric id, not the ZavoSession pointer.
    id = session->rime->session_id;
    ASSERT_NE(id, 0u);
  }
  // A test that destroys the session itself sets the pointer to null, which prevents a second
  // destroy here.
  void TearDown() override {
    if (session) zavo_session_destroy(session);
  }
  void type(const std::string& keys) { test::type(session, keys, s); }
  void key(int code) { ASSERT_EQ(zavo_session_process_key(session, code, 0, s.out()), 0u); }

  CoreHarness h;
  ZavoSession* session = nullptr;
  uint64_t id = 0;
  Snap s;
};

// Checks the cursor before, during and after a walk, then the lookups that read the same menu
// without a cursor.
TEST_F(Adapters, MenuCursorWalksTheMenuOnce) {
  MenuCursor cursor;
  EXPECT_FALSE(cursor.open(id));  // not composing
  pipeline::Item item;
  // After a failed open the cursor yields nothing, so a caller that ignores the result still gets
  // an empty walk.
  EXPECT_FALSE(cursor.next(item));
  type("ni");
  ASSERT_TRUE(cursor.open(id));
  // Segment bounds are offsets into the input: "ni" fills 0 to 2, with the end exclusive.
  EXPECT_EQ(cursor.segment_start(), 0u);
  EXPECT_EQ(cursor.segment_end(), 2u);
  std::vector<std::string> texts;
  // Indexes must run from 0 without gaps, since each is compared with the number of texts gathered
  // so far.
  while (cursor.next(item)) {
    EXPECT_EQ(item.index, static_cast<int32_t>(texts.size()));
    EXPECT_EQ(item.origin, pipeline::kOriginMenu);
    EXPECT_TRUE(item.genuine_text.empty());
    texts.push_back(item.text);
  }
  // Six candidates are more than the configured page size of 5 used elsewhere would need only if
  // that value were a page size, so this checks just that the walk yields a reasonable list.
  ASSERT_GE(texts.size(), 6u);
  EXPECT_EQ(texts[0], "你");
  EXPECT_FALSE(cursor.next(item));  // stays used up
  EXPECT_EQ(menu_candidate_text(id, 0), std::optional<std::string>("你"));
  // The count is one past the last valid index, the nearest value that must give no text.
  EXPECT_EQ(menu_candidate_text(id, texts.size()), std::nullopt);
  EXPECT_NE(menu_identity(id), nullptr);
  EXPECT_TRUE(first_segment_has_tag(id, "abc"));
  EXPECT_FALSE(first_segment_has_tag(id, "punct"));

  const auto query = select_query(id);
  EXPECT_EQ(query.input, "ni");
  ASSERT_TRUE(query.cand);
  EXPECT_EQ(query.cand->text, "你");
  // The selected candidate is described without a menu position, which -1 stands for.
  EXPECT_EQ(query.cand->index, -1);
  EXPECT_FALSE(query.last_commit);
  // An id that librime does not know gives null or false, not a failure.
  EXPECT_EQ(context_of(987654321), nullptr);
  EXPECT_FALSE(cursor.open(987654321));
}

// Wrapped candidates are told apart by their dynamic type, which the cursor remembers per menu:
// plain types met first must not hide the shadow and uniquified ones after them.
TEST_F(Adapters, MenuCursorUnwrapsShadowAndUniquifiedCandidates) {
  // Typing first creates a composition with a segment whose menu can be replaced below.
  type("ni");
  rime::Context* ctx = context_of(id);
  ASSERT_TRUE(ctx && !ctx->composition().empty());
  auto plain = [](const char* text) {
    return rime::New<rime::SimpleCandidate>("phrase", 0, 2, text);
  };
  auto shadow = [](rime::an<rime::Candidate> of, const char* text) {
    return rime::New<rime::ShadowCandidate>(of, "simplified", text);
  };
  auto uniquified = [](rime::an<rime::Candidate> of, const char* text) {
    return rime::New<rime::UniquifiedCandidate>(of, "phrase", text);
  };
  // One candidate with what the cursor must report for it: the shown text, whether it counts as
  // wrapped, and the text beneath the wrapper. The last is empty when nothing differs.
  struct Row {
    rime::an<rime::Candidate> cand;
    const char* text;
    uint8_t origin;
    const char* genuine;
  };
  // Plain and wrapped candidates alternate so that a type remembered from one row is tried against
  // the next. An empty wrapper text falls through to the candidate inside: the uniquified row
  // around a shadow shows 壬, while its genuine text is 辛, two layers down.
  const Row rows[] = {
      {plain("甲"), "甲", pipeline::kOriginMenu, ""},
      {shadow(plain("乙"), "丙"), "丙", pipeline::kOriginWrapped, "乙"},
      {plain("丁"), "丁", pipeline::kOriginMenu, ""},
      {shadow(plain("戊"), ""), "戊", pipeline::kOriginMenu, ""},  // the same text: not wrapped
      {uniquified(plain("己"), "庚"), "庚", pipeline::kOriginWrapped, "己"},
      {uniquified(shadow(plain("辛"), "壬"), ""), "壬", pipeline::kOriginWrapped, "辛"},
      {shadow(plain("癸"), "子"), "子", pipeline::kOriginWrapped, "癸"},
      {plain("丑"), "丑", pipeline::kOriginMenu, ""},
  };
  // A FIFO translation hands candidates out in the order they were appended, so the walk can be
  // compared row by row.
  auto fifo = rime::New<rime::FifoTranslation>();
  for (const auto& row : rows) fifo->Append(row.cand);
  auto menu = rime::New<rime::Menu>();
  menu->AddTranslation(fifo);
  // Swaps the menu of the last segment, so the cursor reads these rows in place of the schema's
  // candidates.
  ctx->composition().back().menu = menu;

  MenuCursor cursor;
  ASSERT_TRUE(cursor.open(id));
  pipeline::Item item;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_TRUE(cursor.next(item));
    EXPECT_EQ(item.text, row.text);
    EXPECT_EQ(item.origin, row.origin);
    EXPECT_EQ(item.genuine_text, row.genuine);
  }
  EXPECT_FALSE(cursor.next(item));
}

// Follows the latest commit record through its sources: a key the engine did not take, text
// recorded by the core, and an ordinary commit.
TEST_F(Adapters, KeysAndCommitRecords) {
  // Modifier mask 4 is Control, and 0xff0d is the X11 keysym for Return.
  EXPECT_EQ(key_repr('a', 4), "Control+a");
  EXPECT_EQ(key_repr(0xff0d, 0), "Return");
  key_rejected(id, 'x', 0);
  // A rejected printable key is recorded under the type "thru", which tells it apart from the
  // "raw" records made by record_raw_commit().
  EXPECT_EQ(last_commit(id), std::make_optional(std::make_pair(std::string("x"), std::string("thru"))));
  record_raw_commit(id, "手写");
  EXPECT_EQ(last_commit(id), std::make_optional(std::make_pair(std::string("手写"), std::string("raw"))));
  record_raw_commit(987654321, "lost");  // no such session: nothing
  // The real commit must replace the raw record as the latest one. Only its text is checked, not
  // its type.
  type("nihao");
  key(' ');
  const auto commit = last_commit(id);
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->first, "你好");
}

// Compares the host's answers with the live session at each stage, from idle through partial
// selection and commit to the session's destruction.
TEST_F(Adapters, HostAnswersFromTheSession) {
  auto host = make_host(id);
  EXPECT_EQ(host->schema_id(), "zavo_test");
  EXPECT_EQ(host->commit_text(), std::optional<std::string>(""));  // no composition yet
  EXPECT_EQ(host->user_dir(), h.user().str());
  EXPECT_EQ(host->shared_dir(), test::fixture_shared());
  host->set_option("full_shape", true);
  EXPECT_TRUE(host->get_option("full_shape"));

  type("nihao");
  EXPECT_EQ(host->input(), "nihao");
  EXPECT_EQ(host->confirmed_text(), "");  // one segment
  // Choose 你 for "ni": that segment is confirmed, "hao" still composing.
  int index = -1;
  // Looks the candidate up by text, so the test does not depend on where the dictionary's weights
  // place it.
  for (uint32_t i = 0; i < s->candidate_count; ++i)
    if (std::string(s->candidates[i].text) == "你") index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  ASSERT_EQ(zavo_session_command(session, ZAVO_CMD_SELECT, index, s.out()), 0u);
  EXPECT_EQ(host->confirmed_text(), "你");
  // Space commits the confirmed 你 together with the rest, so the history ends with the whole 你好
  // and not with two parts.
  key(' ');
  const auto history = host->commit_history();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().text, "你好");

  const auto& config = host->config();
  // Each getter converts or refuses: "number" reads as 5 and as "5", while "word" has no integer
  // form and gives no value.
  EXPECT_EQ(config.get_int("number"), 5);
  EXPECT_EQ(config.get_int("word"), std::nullopt);
  EXPECT_EQ(config.get_string("number"), "5");
  EXPECT_EQ(config.get_double("ratio"), 5.5);
  EXPECT_EQ(config.get_bool("flag"), true);
  // A list is read as strings, so its integer item arrives as "3".
  EXPECT_EQ(config.get_list("mixed"), (std::vector<std::string>{"first", "3"}));
  // A scalar has no keys, so the result is empty and not an error.
  EXPECT_TRUE(config.get_keys("number").empty());
  const auto keys = config.get_keys("schema");
  EXPECT_NE(std::find(keys.begin(), keys.end(), "schema_id"), keys.end());

  // Host and config outlive the session from here on. Both must notice that it is gone and answer
  // with empty values, since owners may still hold them.
  zavo_session_destroy(session);
  session = nullptr;
  EXPECT_EQ(host->schema_id(), "");
  EXPECT_EQ(host->input(), "");
  EXPECT_FALSE(host->get_option("full_shape"));
  EXPECT_EQ(config.get_int("number"), std::nullopt);
  EXPECT_TRUE(config.get_list("mixed").empty());
}

// Covers the dictionary paths one after another: reverse lookup, candidate queries, lookup by code
// and exact phrases, each with names or inputs that must find nothing.
TEST_F(Adapters, DictionaryLookups) {
  auto host = make_host(id);
  EXPECT_EQ(host->reverse_lookup("zavo_test", "你"), std::optional<std::string>("ni"));
  EXPECT_EQ(host->reverse_lookup("zavo_test", "不在"), std::nullopt);
  EXPECT_EQ(host->reverse_lookup("missing", "你好"), std::nullopt);
  // A relative path below librime's folders is accepted as well as a bare dictionary name.
  EXPECT_EQ(host->reverse_lookup("build/zavo_test.reverse.bin", "中"),
            std::optional<std::string>("zhong"));
  // Names from configuration never leave librime's folders.
  for (const char* name : {"../build/zavo_test.reverse.bin", "/etc/passwd", "build/../../x.bin"})
    EXPECT_EQ(host->reverse_lookup(name, "你好"), std::nullopt) << name;
  // Steps are counted along the path: "a" goes one level down, and the two ".." that follow end
  // one level above the start. "build/a.reverse.bin" never rises above it.
  EXPECT_FALSE(reverse_name_stays_inside("a/../../b"));
  EXPECT_TRUE(reverse_name_stays_inside("build/a.reverse.bin"));
  // A dictionary that failed to open stays failed for this host; a new host finds it.
  const auto build = h.user().path() / "build";
  ASSERT_TRUE(std::filesystem::exists(build / "zavo_test.reverse.bin"));
  // Supplies the file that the earlier lookup of "missing" did not find. The old host still
  // answers from its remembered failure, and only the new one opens the copy.
  std::filesystem::copy_file(build / "zavo_test.reverse.bin", build / "missing.reverse.bin");
  EXPECT_EQ(host->reverse_lookup("missing", "你"), std::nullopt);
  EXPECT_EQ(make_host(id)->reverse_lookup("missing", "你"), std::optional<std::string>("ni"));

  // Starts as true so that the false expected below must have been written by the query.
  bool ran = true;
  EXPECT_TRUE(host->query("nihao", logic::QuerySegment::current, 5, ran).empty());
  EXPECT_FALSE(ran);  // no composition to copy a segment from
  // A whole-input query needs no composition, so it runs where the current-segment query could
  // not.
  auto cands = host->query("nihao", logic::QuerySegment::whole, 5, ran);
  EXPECT_TRUE(ran);
  ASSERT_FALSE(cands.empty());
  EXPECT_EQ(cands[0].text, "你好");
  EXPECT_EQ(cands[0].index, -1);
  // A limit of 0 gives no candidates but still counts as having run, so callers can tell this from
  // a query that was impossible.
  EXPECT_TRUE(host->query("nihao", logic::QuerySegment::whole, 0, ran).empty());
  EXPECT_TRUE(ran);

  const auto words = host->dict_lookup_texts("zavo_test", "ni", 1);
  EXPECT_NE(std::find(words.begin(), words.end(), "你"), words.end());
  EXPECT_TRUE(host->dict_lookup_texts("zavo_test", "", 5).empty());
  EXPECT_TRUE(host->dict_lookup_texts("no_such_schema", "ni", 5).empty());
  // Schema ids from configuration name files below librime's folders only.
  {
    // A usable schema placed outside the build folder, so the empty result below comes from the
    // name being refused and not from a file that is absent.
    std::ofstream outside(h.user().path() / "outside.schema.yaml");
    outside << "schema:\n  schema_id: outside\ntranslator:\n  dictionary: zavo_test\n";
  }
  // The folder must exist for "sub/../../outside" to resolve from build to the file just written.
  std::filesystem::create_directory(h.user().path() / "build" / "sub");
  EXPECT_TRUE(host->dict_lookup_texts("sub/../../outside", "ni", 5).empty());

  // The two codes are matched as one phrase: "ni" and "hao" give only 你好. A pair without an entry,
  // an empty second code and a limit of 0 each give nothing.
  auto phrases = host->lookup_exact_phrase("ni", "hao", 5);
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0].text, "你好");
  EXPECT_TRUE(phrases[0].weight);
  EXPECT_EQ(host->lookup_exact_phrase("zhong", "wen", 5).size(), 1u);
  EXPECT_TRUE(host->lookup_exact_phrase("ni", "ni", 5).empty());
  EXPECT_TRUE(host->lookup_exact_phrase("ni", "", 5).empty());
  EXPECT_TRUE(host->lookup_exact_phrase("ni", "hao", 0).empty());
}

// Runs a query under one schema, switches, and queries again through the same host, so anything
// kept from the first query must not serve the second wrongly.
TEST_F(Adapters, QueryFollowsTheEngineAcrossASchemaSwitch) {
  auto host = make_host(id);
  bool ran = false;
  ASSERT_FALSE(host->query("nihao", logic::QuerySegment::whole, 3, ran).empty());
  // A valid id of 127 characters, far longer than the first schema's, so the switch is also tried
  // with a long name.
  const std::string other =
      "zavo_test_long_id_0123456789_0123456789_0123456789_0123456789_0123456789_0123456789_"
      "0123456789_0123456789_0123456789_0123456789";
  ASSERT_EQ(zavo_session_select_schema(session, other.c_str(), s.out()), ZAVO_STATUS_OK);
  ASSERT_EQ(host->schema_id(), other);
  const auto cands = host->query("nihao", logic::QuerySegment::whole, 3, ran);
  EXPECT_TRUE(ran);
  ASSERT_FALSE(cands.empty());
  EXPECT_EQ(cands[0].text, "你好");
}

// Checks that callbacks fire while the holder lives and stop once it is released.
TEST_F(Adapters, NotifiersReachTheCallbacksUntilTheHolderGoes) {
  std::vector<std::string> options;
  int selects = 0;
  auto holder = connect(id, Notifiers{[&](const std::string& o) { options.push_back(o); },
                                      [&] { ++selects; }, nullptr});
  ASSERT_TRUE(holder);
  // One connection each for option and select, plus the ledger's two; the null commit callback
  // adds none.
  EXPECT_EQ(holder->size(), 4u);
  rime::Context* ctx = context_of(id);
  ctx->set_option("zavo_probe", true);
  // Compared before typing starts, so only the probe option has been reported since connecting.
  EXPECT_EQ(options, std::vector<std::string>{"zavo_probe"});
  type("nihao");
  ASSERT_TRUE(ctx->Select(0));
  EXPECT_EQ(selects, 1);
  // Dropping the last reference runs the destructor, which disconnects; the option change that
  // follows must leave the list at one item.
  holder.reset();
  ctx->set_option("zavo_probe", false);
  EXPECT_EQ(options.size(), 1u);
}

// Counts commits in two places: the session's callback, which skips the ledger's emission, and a
// plain listener, which sees everything. It then checks the version gate.
TEST_F(Adapters, LedgerTurnsAnAbandonedCompositionIntoOneCommit) {
  int hook = 0, seen = 0, seen_resetting = 0;
  auto holder = connect(id, Notifiers{nullptr, nullptr, [&] { ++hook; }});
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->size(), 3u);  // the hook and the ledger's two
  rime::Context* ctx = context_of(id);
  // Connected directly to the context, so it is not filtered as the callback is, and it is not
  // owned by the holder.
  auto listener = ctx->commit_notifier().connect([&](rime::Context*) {
    ++seen;
    // Adds 1 only while the ledger is emitting, so it counts synthetic commits among those seen.
    seen_resetting += key_ledger_resetting();
  });

  // Clearing "ni" causes an update with no composition and no commit before it, which makes the
  // ledger emit once.
  type("ni");
  key(0xff1b);  // Escape clears the composition
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(seen_resetting, 1);
  EXPECT_EQ(hook, 0);
  EXPECT_FALSE(key_ledger_resetting());

  type("ni");
  key(' ');
  EXPECT_EQ(seen, 2);  // the real commit only
  EXPECT_EQ(hook, 1);
  // Fired by hand while the ledger's flag is already false, so no second emission may follow.
  ctx->update_notifier()(ctx);  // nothing was being composed
  EXPECT_EQ(seen, 2);

  holder.reset();
  type("ni");
  key(' ');
  EXPECT_EQ(hook, 1);  // disconnected
  listener.disconnect();
  EXPECT_EQ(connect(987654321, Notifiers{}), nullptr);
  // The gate compares with the librime built against, whatever its number.
  EXPECT_TRUE(userdict_layout_supported());
  set_running_rime_version_for_test(std::string("1.18.0"));
  EXPECT_FALSE(userdict_layout_supported());
  set_running_rime_version_for_test(std::string(ZAVO_RIME_BUILD_VERSION));
  EXPECT_TRUE(userdict_layout_supported());
  // The override is shared by the whole process, so it is removed here before other tests ask the
  // gate.
  set_running_rime_version_for_test(std::nullopt);
  struct Case {
    const char* built;
    const char* running;
    bool match;
  };
  // Two empty strings compare equal, yet must not match, because an unknown build version proves
  // nothing about the layout.
  for (const Case& c : {Case{"1.13.1", "1.13.1", true}, Case{"1.13.1", "1.18.0", false},
                        Case{"1.13.1", "", false}, Case{"", "", false}})
    EXPECT_EQ(rime_versions_match(c.built, c.running), c.match) << c.built << " " << c.running;
  // A null running version is refused before any comparison, since strcmp does not accept null.
  EXPECT_FALSE(rime_versions_match("1.13.1", nullptr));
}

}  // namespace
}  // namespace zavo::input::native
