// The native session on real librime: merged list, selection, paging, keys and hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <rime/composition.h>
#include <rime/context.h>
#include <rime/menu.h>
#include <rime/candidate.h>

#include "core/api/session.h"
#include "core/api/tests/harness.h"
#include "core/logic/config_reader.h"
#include "core/logic/overrides.h"
#include "core/logic/shared.h"
#include "core/native/core_candidates.h"
#include "core/native/menu_cursor.h"
#include "core/native/native_session.h"
#include "core/native/session_impl.h"
#include "core/native/session_services.h"
#include "core/pipeline/entry.h"
#include "core/pipeline/tools.h"

namespace zavo::input::native {
namespace {

namespace fs = std::filesystem;
using test::CoreHarness;
using test::Snap;

constexpr int kReturn = 0xff0d, kPageDown = 0xff56, kPageUp = 0xff55, kDown = 0xff54,
              kUp = 0xff52;
constexpr int kShift = 1, kControl = 4;

// Items the probe translator makes.
struct Probe {
  std::string text;
  size_t covered = 0;  // bytes of input; 0: all of it
  std::string preedit;
};
std::vector<Probe> probe_items;
int probe_keys_taken = 0;
std::vector<std::string> probe_saw;  // the highlighted candidate at each key, "-" for none
bool probe_configure_throws = false;
std::function<void()> probe_on_y;  // run when the processor takes "y", before it sends "n"

class ProbeTranslator : public pipeline::Translator {
 public:
  const char* name() const override { return "probe_translator"; }
  bool accepts(const pipeline::InputView& view) const override { return !view.code.empty(); }
  void translate(const pipeline::InputView& view, std::vector<pipeline::Item>& out) override {
    for (const auto& p : probe_items) {
      pipeline::Item item;
      item.text = p.text;
      item.type = "probe";
      item.preedit = p.preedit;
      item.end = p.covered ? p.covered : view.input.size();
      item.origin = pipeline::kOriginTranslator;
      out.push_back(std::move(item));
    }
  }
  int order() const override { return 1; }
};

// Takes "x" and commits a text of its own.
class ProbeProcessor : public pipeline::Processor {
 public:
  const char* name() const override { return "probe_processor"; }
  void configure(pipeline::ToolHost&) override {
    if (probe_configure_throws) throw std::runtime_error("probe");
  }
  int process(const pipeline::KeyEvent& key, const pipeline::InputView&,
              pipeline::ToolHost& host) override {
    const pipeline::Item* h = host.highlighted();
    probe_saw.push_back(h ? h->text : "-");
    if (key.keycode == 'y' && !key.modifiers) {
      if (probe_on_y) probe_on_y();
      host.send_key('n', 0);
      ++sent_;  // still alive after the key it sent
      return kAccepted;
    }
    if (key.keycode != 'x' || key.modifiers) return kNoop;
    ++probe_keys_taken;
    host.commit_text("叉");
    return kAccepted;
  }

 private:
  int sent_ = 0;
};

bool rename_throws = false;

// Shows 泥 as "NI"; with rename_throws, fails on 逆.
class RenameFilter : public pipeline::Filter {
 public:
  const char* name() const override { return "probe_rename"; }
  void push(pipeline::Item&& item, pipeline::Sink& out) override {
    if (rename_throws && item.text == "逆") throw std::runtime_error("probe");
    if (item.text == "泥") item.text = "NI";
    out.push(std::move(item));
  }
};

// The fixture folder with the schema edited by `edit` (applied to the schema text).
class SharedCopy {
 public:
  explicit SharedCopy(const std::function<void(std::string&)>& edit) {
    fs::copy(test::fixture_shared(), dir_.path(), fs::copy_options::recursive);
    const fs::path schema = dir_.path() / "zavo_test.schema.yaml";
    std::ifstream in(schema);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    edit(s);
    std::ofstream(schema, std::ios::trunc) << s;
  }
  std::string str() const { return dir_.str(); }

 private:
  test::TempDir dir_;
};

void replace(std::string& s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
}

class NativeTest : public ::testing::Test {
 protected:
  explicit NativeTest(std::string shared = test::fixture_shared()) : h(std::move(shared)) {}
  void SetUp() override {
    // Personal memory is process-wide: each test starts without what earlier ones committed.
    logic::shared().freq.clear();
    logic::shared().pairs.reset_all();
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    ZavoHostInfo host{sizeof(ZavoHostInfo), "test", false};
    ASSERT_EQ(zavo_session_activate(session, &host, s.out()), ZAVO_STATUS_OK);
  }
  void TearDown() override {
    if (session) zavo_session_destroy(session);
  }
  void type(const std::string& keys) { test::type(session, keys, s); }
  void key(int code, int mask = 0) {
    ASSERT_EQ(zavo_session_process_key(session, code, mask, s.out()), ZAVO_STATUS_OK);
  }
  void command(int cmd, int arg = 0) {
    ASSERT_EQ(zavo_session_command(session, cmd, arg, s.out()), ZAVO_STATUS_OK);
  }
  std::vector<std::string> page() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < s->candidate_count; ++i) out.push_back(s->candidates[i].text);
    return out;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < s->candidate_count; ++i)
      out.push_back(s->candidates[i].label ? s->candidates[i].label : "");
    return out;
  }
  std::string commit() const { return s->commit_text ? s->commit_text : ""; }
  NativeSession* native() const { return session->rime->native.get(); }
  // The recent-words store as written to the user folder; empty when there is none.
  std::string recent_words() const {
    std::string text;
    logic::read_file_text((h.user().path() / "recent_words.tsv").string(), text);
    return text;
  }

  CoreHarness h;
  ZavoSession* session = nullptr;
  Snap s;
};

// "ni" on the fixture: 你 泥 尼 拟 逆 腻.
TEST_F(NativeTest, SelectionByDigitSpaceAndReturn) {
  struct Case {
    std::string keys;
    int last;
    std::string commit;
  } cases[] = {
      {"ni", '3', "尼"},
      {"ni", ' ', "你"},
      {"nihao", ' ', "你好"},
      {"ni", kReturn, "ni"},  // librime commits the raw input
  };
  for (const auto& c : cases) {
    type(c.keys);
    ASSERT_NE(native(), nullptr);
    EXPECT_TRUE(native()->active());
    key(c.last);
    EXPECT_EQ(commit(), c.commit) << c.keys << " " << c.last;
    EXPECT_FALSE(s->composing);
    EXPECT_EQ(s->candidate_count, 0u);
    EXPECT_EQ(s->highlighted, -1);
  }
}

TEST_F(NativeTest, PagingAndHighlightFollowTheMergedList) {
  type("ni");
  EXPECT_EQ(page(), (std::vector<std::string>{"你", "泥", "尼", "拟", "逆"}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(s->page_size, 5u);
  EXPECT_FALSE(s->is_last_page);
  EXPECT_EQ(s->highlighted, 0);

  key(kUp);  // on the first entry: consumed, nothing moves
  EXPECT_TRUE(s->handled);
  EXPECT_EQ(s->highlighted, 0);
  key(kDown);
  key(kDown);
  EXPECT_EQ(s->highlighted, 2);
  key(kPageDown);  // entry 7 does not exist: the last one
  EXPECT_EQ(page(), (std::vector<std::string>{"腻"}));
  EXPECT_EQ(s->page_no, 1u);
  EXPECT_TRUE(s->is_last_page);
  EXPECT_EQ(s->highlighted, 0);
  command(ZAVO_CMD_PAGE_DOWN);  // already on the last entry
  EXPECT_FALSE(s->handled);
  command(ZAVO_CMD_HIGHLIGHT, 3);  // beyond the last page's one entry
  EXPECT_FALSE(s->handled);
  EXPECT_EQ(s->highlighted, 0);
  key(kPageUp);
  EXPECT_EQ(s->page_no, 0u);
  EXPECT_EQ(s->highlighted, 0);
  key('=');
  key('-');
  EXPECT_EQ(s->page_no, 0u);
  command(ZAVO_CMD_HIGHLIGHT, 3);
  EXPECT_TRUE(s->handled);
  EXPECT_EQ(s->highlighted, 3);
  key(kPageDown);
  command(ZAVO_CMD_PAGE_UP);
  EXPECT_EQ(s->highlighted, 0);  // 5 - 5
  key(kPageDown);
  key('1');  // page start 5 plus position 0
  EXPECT_EQ(commit(), "腻");
}

// The product schema binds "." and "," (after paging) to Page_Down and Page_Up through librime's
// key binder: those keys page the merged list, and "," pages back after "=" as well.
class ProductSchemaTest : public NativeTest {
 protected:
  static std::string shared() { return std::string(ZAVO_BINARY_DIR) + "/shared"; }
  ProductSchemaTest() : NativeTest(shared()) {}
  void SetUp() override {
    for (const char* f : {"rime_ice.schema.yaml", "rime_ice.dict.yaml", "pinyin_simp.dict.yaml"})
      if (!fs::exists(shared() + "/" + f)) GTEST_SKIP() << "no " << f << " in the shared data";
    NativeTest::SetUp();
  }
};

TEST_F(ProductSchemaTest, KeyBinderPagingPagesTheMergedList) {
  struct Case {
    std::string keys;  // typed after "ni"
    uint32_t page_no;
  } cases[] = {
      {".", 1}, {"..", 2}, {"..,", 1}, {"=,", 0}, {"=.", 2}, {"-.", 1}, {".-,", 0},
  };
  for (const auto& c : cases) {
    type("ni");
    ASSERT_TRUE(s->composing);
    const auto first = page();
    ASSERT_EQ(first.size(), s->page_size);
    for (char k : c.keys) key(k);
    EXPECT_TRUE(s->composing) << c.keys;
    EXPECT_EQ(commit(), "") << c.keys;
    EXPECT_EQ(s->page_no, c.page_no) << c.keys;
    EXPECT_EQ(static_cast<uint32_t>(s->highlighted), 0u) << c.keys;
    if (c.page_no > 0) EXPECT_NE(page(), first) << c.keys;
    key(' ');  // the highlighted entry of that page commits
    EXPECT_FALSE(s->composing) << c.keys;
    EXPECT_NE(commit(), "") << c.keys;
  }
  // without a menu "," and "." are punctuation
  key(',');
  EXPECT_EQ(commit(), "，");
}

TEST_F(NativeTest, SelectCommandUsesThePageOfTheHighlight) {
  type("ni");
  key(kPageDown);
  command(ZAVO_CMD_SELECT, 0);
  EXPECT_EQ(commit(), "腻");
  type("ni");
  command(ZAVO_CMD_SELECT, 7);
  EXPECT_FALSE(s->handled);
  EXPECT_TRUE(s->composing);
  command(ZAVO_CMD_FORGET, 9);
  EXPECT_FALSE(s->handled);
}

TEST_F(NativeTest, ReleasesAndShiftedDigitsNeverSelect) {
  type("ni");
  key('2', 1 << 30);
  EXPECT_TRUE(s->composing);
  EXPECT_EQ(commit(), "");
  key(' ', kShift);  // space selects with or without Shift
  EXPECT_EQ(commit(), "你");
}

TEST_F(NativeTest, GlobalHotkeys) {
  bool before = false, after = false;
  ASSERT_EQ(zavo_session_get_option(session, "ascii_punct", &before), ZAVO_STATUS_OK);
  key('#', kControl | kShift);  // Control+Shift+3 as the keyboard sends it
  EXPECT_TRUE(s->handled);
  ASSERT_EQ(zavo_session_get_option(session, "ascii_punct", &after), ZAVO_STATUS_OK);
  EXPECT_NE(before, after);
  type("ni");
  key('`', kControl);  // blocked beside the switcher: the application gets it
  EXPECT_FALSE(s->handled);
  EXPECT_TRUE(s->composing);
  EXPECT_EQ(s->raw_input, std::string("ni"));
}

TEST_F(NativeTest, CompositionsAreNumberedAcrossSessions) {
  type("ni");
  const uint64_t first = native()->compose_generation();
  EXPECT_GT(first, 0u);
  key('n');  // a menu change inside the composition keeps the number
  EXPECT_EQ(native()->compose_generation(), first);
  command(ZAVO_CMD_CLEAR);

  ZavoSession* other = nullptr;
  ASSERT_EQ(zavo_session_create(h.core(), &other), ZAVO_STATUS_OK);
  Snap o;
  test::type(other, "ni", o);
  const uint64_t second = other->rime->native->compose_generation();
  type("ni");
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(native()->compose_generation(), first + 2);
  zavo_session_destroy(other);
}

TEST_F(NativeTest, LibrimeCommitsReachTheRecentWords) {
  type("nihao");
  key(' ');
  ASSERT_EQ(commit(), "你好");
  EXPECT_NE(recent_words().find("你好"), std::string::npos);
}

TEST_F(NativeTest, SearchSelectionDropsTheSearchCode) {
  const uint64_t id = session->rime->session_id;
  rime::Context* ctx = context_of(id);
  ASSERT_NE(ctx, nullptr);
  // All of nihao converted ahead of the search code: keep it and commit.
  ctx->set_input("nihao`abc");
  ASSERT_GE(ctx->composition().size(), 2u);
  rime::Segment& first = ctx->composition().front();
  ASSERT_TRUE(first.menu);
  for (size_t i = 0; first.menu->Prepare(i + 1) > i; ++i) {
    if (first.menu->GetCandidateAt(i)->text() == "你好") {
      first.selected_index = i;
      first.status = rime::Segment::kSelected;
      break;
    }
  }
  ASSERT_EQ(ctx->GetPreedit().text.rfind("你好", 0), 0u);
  handle_search_select(id, "`");
  EXPECT_EQ(ctx->input(), "");
  ASSERT_EQ(zavo_session_snapshot(session, s.out()), ZAVO_STATUS_OK);
  EXPECT_EQ(commit(), "你好");

  // Only ni converted: hao still shows as letters before the key, so the key stays for
  // another search and nothing commits.
  ctx->set_input("nihao`abc");
  rime::Composition& comp = ctx->composition();
  ASSERT_GE(comp.size(), 2u);
  rime::Segment& head = comp.front();
  ASSERT_TRUE(head.menu);
  bool found = false;
  for (size_t i = 0; head.menu->Prepare(i + 1) > i; ++i) {
    const auto cand = head.menu->GetCandidateAt(i);
    if (cand->text() == "你" && cand->end() == 2) {
      head.selected_index = i;
      head.status = rime::Segment::kSelected;
      found = true;
      break;
    }
  }
  ASSERT_TRUE(found);
  comp.insert(comp.begin() + 1, rime::Segment(2, 5));
  ASSERT_EQ(ctx->GetPreedit().text.rfind("你hao`", 0), 0u);
  const size_t commits = ctx->commit_history().size();
  handle_search_select(id, "`");
  EXPECT_EQ(ctx->input(), "nihao`");
  EXPECT_EQ(ctx->commit_history().size(), commits);

  for (const std::string input : {"`abc", "nihao"}) {
    ctx->set_input(input);
    handle_search_select(id, "`");
    EXPECT_EQ(ctx->input(), input);
  }
}

TEST_F(NativeTest, CoreCandidateCommitsOrLeavesTheRest) {
  const uint64_t id = session->rime->session_id;
  type("nihao");
  logic::Cand whole;
  whole.text = "拟好";
  whole.type = "probe";
  whole.end = 5;
  logic::Cand part = whole;
  part.end = 2;
  const ZavoCommit p = take_zavo_candidate(id, part);
  EXPECT_EQ(p.text, "");
  EXPECT_EQ(p.remaining_input, "hao");
  EXPECT_FALSE(last_commit(id));
  const ZavoCommit w = take_zavo_candidate(id, whole);
  EXPECT_EQ(w.text, "拟好");
  EXPECT_EQ(w.remaining_input, "");
  EXPECT_EQ(last_commit(id), std::make_optional(std::make_pair(std::string("拟好"), std::string("probe"))));
  EXPECT_EQ(take_zavo_candidate(987654321, whole).text, "");
  command(ZAVO_CMD_CLEAR);

  // Two segments chosen in librime before the core's candidate takes the rest.
  type("nihaoni");
  for (const char* want : {"你", "好"}) {
    const auto shown = page();
    const auto at = std::find(shown.begin(), shown.end(), want) - shown.begin();
    ASSERT_LT(at, static_cast<long>(shown.size())) << want;
    key('1' + static_cast<int>(at));
  }
  ASSERT_EQ(std::string(s->preedit).rfind("你好", 0), 0u);
  logic::Cand rest = whole;
  rest.text = "拟";
  rest.start = 5;
  rest.end = 7;
  const ZavoCommit r = take_zavo_candidate(id, rest);
  EXPECT_EQ(r.confirmed_prefix, "你好");
  EXPECT_EQ(r.text, "你好拟");
  EXPECT_EQ(r.remaining_input, "");
  EXPECT_EQ(last_commit(id), std::make_optional(std::make_pair(std::string("拟"), std::string("probe"))));
}

// The ranking hints of a menu with a recent filter (another schema's, another core's) stay
// in the process; this schema has none, and its menu for the same input keeps its order.
TEST_F(NativeTest, HintsOfAnotherMenuLeaveTheOrder) {
  logic::RankHints stale;
  stale.input = "ni";
  stale.active = true;
  stale.positions = {{"尼", 1}, {"你", 2}, {"泥", 3}};
  global_state().state.hints = stale;
  type("ni");
  EXPECT_EQ(page(), (std::vector<std::string>{"你", "泥", "尼", "拟", "逆"}));
}

TEST_F(NativeTest, RecentOffKeepsCommitsOutOfTheStore) {
  ASSERT_EQ(zavo_session_set_option(session, "zavo_recent_off", true, s.out()), ZAVO_STATUS_OK);
  type("nihao");
  key(' ');
  ASSERT_EQ(commit(), "你好");
  EXPECT_EQ(recent_words().find("你好"), std::string::npos);
}

TEST_F(NativeTest, PersonalSettingStopsRecentWords) {
  // librime does not know "zavo_recent_off": the user's personal settings answer it.
  std::ofstream(h.user().path() / "zavo_settings.yaml") << "patch:\n  zavo_personal/recent: false\n";
  logic::RuntimeOverrides::notify_changed();
  type("nihao");
  key(' ');
  ASSERT_EQ(commit(), "你好");
  EXPECT_EQ(recent_words().find("你好"), std::string::npos);
}

// Each case types into a fresh user directory holding the given rules file (none when empty).
TEST(NativeFormula, RuleCandidatesJoinTheMenu) {
  const auto rule = [](const std::string& form, const std::string& spelling) {
    return "  - id: r\n    form: " + form + "\n    spelling: " + spelling + "\n";
  };
  const std::string head = "version: 1\nrules:\n";
  using Page = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string rules;
    std::string keys;
    Page want;  // the first page
    std::string formula;  // the rule candidate on it, empty for none
    int then = 0;  // a key after the letters
  } cases[] = {
      // A whole phrase keeps the top; an engine sentence gives it up.
      {"after_phrase", head + rule("拟好", "ni hao"), "nihao", {"你好", "拟好", "你", "泥", "尼"},
       "拟好"},
      {"over_sentence", head + rule("豪泥", "hao ni"), "haoni", {"豪泥", "好你", "好", "号"},
       "豪泥"},
      // The rule code inside a longer input: the code before it is converted.
      {"in_sentence", head + rule("拟好", "ni hao"), "zhongnihao",
       {"中你好", "中拟好", "中"}, "中拟好"},
      {"duplicate", head + rule("你好", "ni hao"), "nihao", {"你好", "你", "泥", "尼", "拟"}, ""},
      {"no_match", head + rule("拟好", "ni hao"), "ni", {"你", "泥", "尼", "拟", "逆"}, ""},
      {"missing_file", "", "nihao", {"你好", "你", "泥", "尼", "拟"}, ""},
      {"broken_file", head + rule("拟好", "ni hao") + "  - id\n", "nihao",
       {"你好", "你", "泥", "尼", "拟"}, ""},
      {"wrong_version", "version: 9\nrules:\n" + rule("拟好", "ni hao"), "nihao",
       {"你好", "你", "泥", "尼", "拟"}, ""},
      // Only with the caret at the end of the input.
      {"caret_left", head + rule("拟好", "ni hao"), "nihao", {"你", "泥", "尼", "拟", "逆"}, "",
       0xff51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file that does not compile keeps the rules of an earlier case.
    logic::shared().formulas.clear();
    CoreHarness h;
    if (!c.rules.empty()) std::ofstream(h.user().path() / "zavo_variants.yaml") << c.rules;
    ZavoSession* session = nullptr;
    ASSERT_EQ(zavo_session_create(h.core(), &session), ZAVO_STATUS_OK);
    Snap s;
    ZavoHostInfo info{sizeof(ZavoHostInfo), "test", false};
    ASSERT_EQ(zavo_session_activate(session, &info, s.out()), ZAVO_STATUS_OK);
    test::type(session, c.keys, s);
    if (c.then) ASSERT_EQ(zavo_session_process_key(session, c.then, 0, s.out()), ZAVO_STATUS_OK);
    Page page;
    for (uint32_t i = 0; i < s->candidate_count; ++i) page.push_back(s->candidates[i].text);
    EXPECT_EQ(page, c.want);
    if (!c.formula.empty()) {
      // It covers the whole input and commits like any other candidate.
      const auto at = std::find(page.begin(), page.end(), c.formula) - page.begin();
      ASSERT_LT(at, static_cast<std::ptrdiff_t>(page.size()));
      ASSERT_EQ(zavo_session_process_key(session, '1' + static_cast<int>(at), 0, s.out()),
                ZAVO_STATUS_OK);
      EXPECT_EQ(std::string(s->commit_text ? s->commit_text : ""), c.formula);
      EXPECT_FALSE(s->composing);
    }
    zavo_session_destroy(session);
  }
  logic::shared().formulas.clear();
}

// The schema names a pipeline translator and processor of its own.
class NativeToolsTest : public NativeTest {
 protected:
  NativeToolsTest() : NativeTest(shared().str()) {}
  static SharedCopy& shared() {
    static SharedCopy copy([](std::string& schema) {
      replace(schema, "    - zavo_native_translator\n",
              "    - zavo_native_translator@probe_translator\n"
              "    - zavo_native_translator@calc_translator\n");
      replace(schema, "    - zavo_native_processor\n",
              "    - zavo_native_processor@probe_processor\n");
      replace(schema, "    - zavo_native_slot\n",
              "    - zavo_native_slot\n"
              "    - zavo_native_slot@filter:probe_rename\n"
              "    - zavo_native_slot@recent\n");
      replace(schema, "key_binder:\n",
              "key_binder:\n  delete_candidate: Control+BackSpace\n"
              "  toggle_ascii_punct: Control+Shift+6\n");
      schema += "menu:\n  page_size: 0\n  alternative_select_keys: \"1234\"\n";
    });
    return copy;
  }
  static void SetUpTestSuite() {
    set_extra_tool_makers({
        [](std::string_view name) -> std::unique_ptr<pipeline::Translator> {
          if (name == "probe_translator") return std::make_unique<ProbeTranslator>();
          return nullptr;
        },
        [](std::string_view name) -> std::unique_ptr<pipeline::Processor> {
          if (name == "probe_processor") return std::make_unique<ProbeProcessor>();
          return nullptr;
        },
        [](std::string_view name) -> std::unique_ptr<pipeline::Filter> {
          if (name == "probe_rename") return std::make_unique<RenameFilter>();
          return nullptr;
        },
    });
  }
  static void TearDownTestSuite() { set_extra_tool_makers({}); }
  void SetUp() override {
    probe_items.clear();
    probe_keys_taken = 0;
    probe_saw.clear();
    probe_configure_throws = false;
    probe_on_y = nullptr;
    rename_throws = false;
    NativeTest::SetUp();
  }
};

TEST_F(NativeToolsTest, MergedListHoldsLibrimeAndToolCandidates) {
  probe_items = {{"PROBE"}};
  type("ni");
  EXPECT_EQ(page(), (std::vector<std::string>{"你", "PROBE", "NI", "尼", "拟"}));
  // Four keys give four labels; the fifth falls back to its digit.
  EXPECT_EQ(labels(), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(s->page_size, 5u);  // 0 is no page size
  EXPECT_EQ(native()->candidates(0, 3),
            (std::vector<std::pair<std::string, std::string>>{{"你", ""}, {"PROBE", ""}, {"NI", ""}}));

  key(kDown);  // the tool's candidate previews its commit
  ASSERT_NE(s->commit_preview, nullptr);
  EXPECT_STREQ(s->commit_preview, "PROBE");
  EXPECT_EQ(native()->forget_at(1), false);  // not librime's to delete
  key(kDown);
  EXPECT_EQ(s->highlighted, 2);
  key('4');  // a librime candidate behind the tool's: librime's index, not the list's
  EXPECT_EQ(commit(), "尼");

  type("ni");  // 尼 is a recent word now and comes forward; PROBE moves down
  const auto shown = page();
  const auto at = std::find(shown.begin(), shown.end(), "PROBE") - shown.begin();
  ASSERT_LT(at, 5);
  key('1' + static_cast<int>(at));
  EXPECT_EQ(commit(), "PROBE");
  EXPECT_FALSE(s->composing);
}

TEST_F(NativeToolsTest, ToolCandidateCoveringThePrefixKeepsComposing) {
  probe_items = {{"拟", 2}};
  type("nihao");
  ASSERT_GE(page().size(), 2u);
  EXPECT_EQ(page()[1], "拟");
  key('2');
  EXPECT_EQ(commit(), "");
  EXPECT_TRUE(s->composing);
  EXPECT_EQ(s->raw_input, std::string("hao"));
  EXPECT_EQ(std::string(s->preedit).rfind("拟", 0), 0u);
  EXPECT_EQ(s->preedit_caret, 1 + 3);  // prefix plus "hao"
  key(' ');
  EXPECT_EQ(commit(), "拟好");
}

TEST_F(NativeToolsTest, ProcessorKeysNeverReachLibrime) {
  type("ni");
  key(kDown);
  key('x');
  // Processors see every key first, and the highlighted entry once there is a list.
  EXPECT_EQ(probe_saw, (std::vector<std::string>{"-", "你", "你", "NI"}));
  EXPECT_EQ(probe_keys_taken, 1);
  EXPECT_TRUE(s->handled);
  EXPECT_EQ(commit(), "叉");  // committed by the core, reported although librime committed nothing
  EXPECT_EQ(s->raw_input, std::string("ni"));
}

TEST_F(NativeToolsTest, ToolsFailingToReconfigureGoOnlyAfterTheRunningProcessorReturns) {
  type("ni");
  probe_on_y = [this] {
    std::ofstream(h.user().path() / "zavo_settings.yaml") << "patch:\n  probe/changed: true\n";
    logic::RuntimeOverrides::notify_changed();
    probe_configure_throws = true;
  };
  key('y');  // the processor sends "n" while it runs
  EXPECT_TRUE(s->handled);
  EXPECT_EQ(s->raw_input, std::string("nin"));
  key('x');  // the failed reconfiguration has taken the processors away by now
  EXPECT_EQ(probe_keys_taken, 0);
  EXPECT_EQ(s->raw_input, std::string("ninx"));
}

TEST_F(NativeToolsTest, LastPageOfTwelveEntries) {
  for (int i = 0; i < 6; ++i) probe_items.push_back({"P" + std::to_string(i)});
  type("ni");
  for (int i = 0; i < 11; ++i) key(kDown);
  EXPECT_EQ(s->page_no, 2u);
  EXPECT_EQ(page().size(), 2u);
  EXPECT_EQ(labels(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(s->highlighted, 1);
  EXPECT_TRUE(s->is_last_page);
  key(kDown);  // nothing after the last entry
  EXPECT_EQ(s->highlighted, 1);
  EXPECT_EQ(native()->highlighted(), 11u);

  struct Step {
    int code;
    int mask;
    size_t highlight;
  } steps[] = {
      {kPageDown, 1 << 30, 11},  // a release never pages
      {kUp, 1 << 30, 11},
      {kPageUp, 0, 6},
      {kPageUp, 0, 1},
      {kDown, 0, 2},
      {kDown, 0, 3},
      {kPageUp, 0, 0},  // from 3 with page size 5
      {kPageUp, 0, 0},
      {'=', 0, 5},
      {kDown, 0, 6},
      {kDown, 0, 7},
  };
  for (const auto& st : steps) {
    key(st.code, st.mask);
    EXPECT_EQ(native()->highlighted(), st.highlight) << st.code;
  }
  const auto shown = page();  // highlight on 7: page start 5
  ASSERT_EQ(shown.size(), 5u);
  key('3');  // page start 5 plus position 2
  EXPECT_EQ(commit(), shown[2]);
}

TEST_F(NativeToolsTest, HighlightedToolCandidateShowsItsOwnPreedit) {
  probe_items = {{"P", 0, "\xF0\xA0\x80\x80a"}};  // U+20000 and one letter
  type("ni");
  key(kDown);
  EXPECT_STREQ(s->preedit, "\xF0\xA0\x80\x80a");
  EXPECT_EQ(s->preedit_caret, 3);
  EXPECT_EQ(s->preedit_sel_start, 0);
  EXPECT_EQ(s->preedit_sel_end, 3);
}

TEST_F(NativeToolsTest, TextChangedByAFilterIsWhatCommits) {
  type("ni");
  EXPECT_EQ(page(), (std::vector<std::string>{"你", "NI", "尼", "拟", "逆"}));
  key('2');
  EXPECT_EQ(commit(), "NI");
  type("ni");
  key(' ');
  EXPECT_EQ(commit(), "你");  // the change lasts for one commit
}

TEST_F(NativeToolsTest, FailingToolCostsItsItemButNotTheKey) {
  rename_throws = true;
  type("ni");
  EXPECT_TRUE(s->composing);
  EXPECT_EQ(page(), (std::vector<std::string>{"你", "NI", "尼", "拟", "腻"}));
  key('4');
  EXPECT_EQ(commit(), "拟");
}

TEST_F(NativeToolsTest, FailingToolWhileTheListGrowsCostsOnlyItsItem) {
  // One item at a time through the recent filter: 逆 fails after the head was chosen.
  std::ofstream(h.user().path() / "zavo_settings.yaml") << "patch:\n  recent_boost_filter/scan: 1\n";
  logic::RuntimeOverrides::notify_changed();
  rename_throws = true;
  type("ni");
  EXPECT_EQ(page(), (std::vector<std::string>{"你", "NI", "尼", "拟", "腻"}));
  EXPECT_TRUE(s->is_last_page);
  for (int i = 0; i < 4; ++i) key(kDown);
  key(' ');
  EXPECT_EQ(commit(), "腻");
}

TEST_F(NativeToolsTest, ReassignedToggleLeavesTheDefaultToTheApplication) {
  struct Case {
    int code;
    bool handled;
    bool toggles;
  } cases[] = {
      {'#', false, false},  // Control+Shift+3, the default, now goes to the application
      {'^', true, true},    // Control+Shift+6 as the keyboard sends it
      {'6', true, true},
  };
  for (const auto& c : cases) {
    bool before = false, after = false;
    ASSERT_EQ(zavo_session_get_option(session, "ascii_punct", &before), ZAVO_STATUS_OK);
    key(c.code, kControl | kShift);
    EXPECT_EQ(s->handled, c.handled) << c.code;
    ASSERT_EQ(zavo_session_get_option(session, "ascii_punct", &after), ZAVO_STATUS_OK);
    EXPECT_EQ(before != after, c.toggles) << c.code;
  }
}

TEST_F(NativeToolsTest, ReassignedDeleteKeyDisablesTheDefaultOne) {
  type("ni");
  key(0xffff, kControl);  // Control+Delete
  EXPECT_TRUE(s->handled);
  EXPECT_TRUE(s->composing);
  EXPECT_EQ(page().size(), 5u);
}

TEST_F(NativeToolsTest, RecentWordsComeForward) {
  type("ni");
  key('4');
  ASSERT_EQ(commit(), "拟");
  type("ni");
  // The recent-words stage moves it up to second; the reranking filter's recent feature then
  // puts it ahead of the rank prior.
  EXPECT_EQ(page(), (std::vector<std::string>{"拟", "你", "NI", "尼", "逆"}));
}

// Two labels of letters the speller also takes.
class NativeLabelsTest : public NativeTest {
 protected:
  NativeLabelsTest() : NativeTest(shared().str()) {}
  static SharedCopy& shared() {
    static SharedCopy copy([](std::string& schema) {
      schema += "menu:\n  alternative_select_labels: [a, b]\n";
    });
    return copy;
  }
};

TEST_F(NativeLabelsTest, LettersOfTheAlphabetGoToLibrimeAndMissingLabelsAreDigits) {
  type("ni");
  EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "3", "4", "5"}));
  key('a');  // a select label, but the speller's first
  EXPECT_EQ(commit(), "");
  EXPECT_TRUE(s->composing);
  EXPECT_EQ(s->raw_input, std::string("nia"));
}

class MapReader : public logic::ConfigReader {
 public:
  std::map<std::string, std::string> values;
  std::optional<bool> get_bool(const std::string& p) const override {
    auto v = find(p);
    if (!v) return std::nullopt;
    return *v == "true";
  }
  std::optional<int32_t> get_int(const std::string& p) const override {
    auto v = find(p);
    if (!v) return std::nullopt;
    return std::stoi(*v);
  }
  std::optional<double> get_double(const std::string& p) const override {
    auto v = find(p);
    if (!v) return std::nullopt;
    return std::stod(*v);
  }
  std::optional<std::string> get_string(const std::string& p) const override { return find(p); }
  std::vector<std::string> get_list(const std::string&) const override { return {}; }
  std::vector<std::string> get_keys(const std::string&) const override { return {}; }

 private:
  std::optional<std::string> find(const std::string& p) const {
    auto it = values.find(p);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

TEST(RecentConfig, ReadsEveryKeyUnderThePrefix) {
  MapReader none;
  const auto d = read_recent_config(none, "recent_boost_filter");
  EXPECT_EQ(d.window, 259200);
  EXPECT_EQ(d.idx, 2);
  EXPECT_EQ(d.scan, 40);
  EXPECT_TRUE(d.pairs);
  EXPECT_FALSE(d.unified);

  MapReader r;
  r.values = {{"p/window_hours", "24"}, {"p/idx", "1"},         {"p/max_boost", "3"},
              {"p/scan", "0"},          {"p/min_count", "2"},   {"p/max_records", "10"},
              {"p/pairs", "false"},     {"p/min_pair", "2.5"},  {"llm_rerank/ranker", "unified"}};
  const auto c = read_recent_config(r, "p");
  EXPECT_EQ(c.window, 86400);
  EXPECT_EQ(c.idx, 2);  // never above the first place it may take
  EXPECT_EQ(c.max_boost, 3);
  EXPECT_EQ(c.scan, 0);
  EXPECT_EQ(c.min_count, 2);
  EXPECT_EQ(c.max_records, 10);
  EXPECT_FALSE(c.pairs);
  EXPECT_DOUBLE_EQ(c.min_pair, 2.5);
  EXPECT_TRUE(c.unified);
  r.values["llm_rerank/ranker"] = "unified2";
  r.values["p/idx"] = "4";
  EXPECT_FALSE(read_recent_config(r, "p").unified);
  EXPECT_EQ(read_recent_config(r, "p").idx, 4);
}

TEST(RecentFilter, EmitOrder) {
  using V = std::vector<size_t>;
  struct Case {
    std::optional<std::vector<int>> order;
    size_t count;
    V expected;
  } cases[] = {
      {std::nullopt, 3, V{0, 1, 2}},  // the store declined: unchanged
      {std::vector<int>{2, 0, 1}, 3, V{2, 0, 1}},
      {std::vector<int>{1}, 3, V{1}},  // unnamed items are dropped
      {std::vector<int>{-1, 5, 0}, 2, V{0}},
      {std::vector<int>{1, 1, 0}, 2, V{1, 0}},  // a repeated index counts once
      {std::vector<int>{}, 0, V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_emit_order(c.order, c.count), c.expected);
}

TEST(RecentFilter, AppliesToLettersSpacesAndApostrophes) {
  struct Case {
    const char* input;
    bool applies;
  } cases[] = {
      {"ni hao", true}, {"xi'an", true}, {"nihao", true}, {"", false},
      {"ni3", false},   {"Nihao", false}, {"ni-hao", false},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_filter_applies(c.input), c.applies) << c.input;
}

TEST(ColdWords, OnlyTheRerankersOwnCandidatesAreDroppedHere) {
  auto entry = [](std::string text, uint8_t origin, int32_t source, std::string genuine = "",
                  std::string preedit = "") {
    pipeline::Entry e;
    e.cand.text = std::move(text);
    e.cand.preedit = std::move(preedit);
    e.origin = origin;
    e.source_index = source;
    e.genuine_text = std::move(genuine);
    return e;
  };
  std::vector<std::pair<std::string, std::string>> asked;
  const session_services::ColdWordCheck cold = [&](const std::string& text, const std::string& code) {
    asked.emplace_back(text, code);
    return text.rfind("冷", 0) == 0;
  };
  std::vector<pipeline::Entry> entries = {
      entry("冷一", pipeline::kOriginMenu, 0),
      entry("冷二", pipeline::kOriginTranslator, -1),
      entry("冷三", pipeline::kOriginReranker, -1),
      entry("热", pipeline::kOriginReranker, -1, "冷四"),  // judged by its genuine text
      entry("冷五", pipeline::kOriginReranker, -1, "", "leng"),
      entry("暖", pipeline::kOriginReranker, -1),
  };
  session_services::drop_cold_generated(entries, cold, "code");
  std::vector<std::string> kept;
  for (const auto& e : entries) kept.push_back(e.cand.text);
  EXPECT_EQ(kept, (std::vector<std::string>{"冷一", "冷二", "暖"}));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{
                       {"冷三", "code"}, {"冷四", "code"}, {"冷五", "leng"}, {"暖", "code"}}));
  session_services::drop_cold_generated(entries, {}, "code");
  EXPECT_EQ(entries.size(), 3u);
}

TEST(NativeCreate, NoSessionForIdZero) { EXPECT_EQ(NativeSession::create(0), nullptr); }

}  // namespace
}  // namespace zavo::input::native
