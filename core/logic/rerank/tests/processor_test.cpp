// The rerank processor, the app context and the input log against the fake host.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/logic/rerank/app_context.h"
#include "core/logic/rerank/input_log.h"
#include "core/logic/rerank/rerank_processor.h"
#include "core/logic/rerank/tests/rerank_fixture.h"

namespace zavo::logic {
namespace {

using testing::RerankTest;

// Letter keys pass their character as the code too. Named keys such as BackSpace leave it at 0, so
// the repr alone tells them apart.
KeyInfo key(const std::string& repr, int32_t code = 0) {
  KeyInfo k;
  k.repr = repr;
  k.keycode = code;
  return k;
}

// A final newline adds no empty entry: "a\n" gives one line, since `at` lands on 2, the size of
// the text. Blank lines in the middle are kept as empty strings, and an empty text gives an empty
// list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // A last line without a newline still counts, because its end is taken as the end of the text.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The mask drops the file type bits and leaves the permission bits, so the result compares
// directly with 0600. The struct starts zeroed, so a path that can't be read gives 0 and fails
// that comparison.
mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The processor is constructed along with the fixture, before SetUp has set the user directory.
// Tests therefore call p.init() themselves, after placing the files and configuration they need.
class ProcessorTest : public RerankTest {
 protected:
  // Both halves matter: the host's history gets the record first, then the processor is told to
  // look. Tests that call host.commit alone leave the processor to find the records on a later
  // event.
  void commit(const std::string& text, const std::string& type = "phrase") {
    host.commit(text, type);
    p.on_commit();
  }
  RerankProcessor p{host, state, &backend};
};

TEST_F(ProcessorTest, UndoWindowIsClampedToTenSeconds) {
  // The unset case has to come first, because a value written to the configuration stays there for
  // the following rounds. Unset gives the default of 3, 25 is cut to 10, -1 is raised to 0 and 7
  // passes unchanged.
  const std::pair<std::optional<int32_t>, int32_t> cases[] = {
      {std::nullopt, 3}, {25, 10}, {-1, 0}, {7, 7}};
  for (const auto& [value, want] : cases) {
    if (value) host.cfg.ints["recent_boost_filter/undo_seconds"] = *value;
    EXPECT_EQ(p.undo_seconds(), want);
  }
}

TEST_F(ProcessorTest, QuickBackSpaceWithdrawsTheCommitOnce) {
  p.init();
  commit("你好");
  // The default window is 3 seconds and its end is inclusive: a BackSpace at 3 still withdraws the
  // commit, while the one at 4 further down does not.
  clock.advance(3);
  EXPECT_EQ(p.process_key(key("BackSpace")), 0);
  EXPECT_EQ(p.take_revised(), std::optional<std::string>("你好"));
  // Taking the revised text also clears it, so one undo is reported a single time.
  EXPECT_FALSE(p.take_revised());

  commit("世界");
  clock.advance(4);
  p.process_key(key("BackSpace"));
  EXPECT_FALSE(p.take_revised());

  // A clock set back is no late undo.
  commit("再见");
  // The elapsed time is now -60, which a test against the upper limit alone would accept as being
  // below 3. The window needs a lower bound as well.
  clock.advance(-60);
  p.process_key(key("BackSpace"));
  EXPECT_FALSE(p.take_revised());
}

// Commits reach the history lazily: the next key absorbs whatever the host has recorded since.
// history_mode tells how the text last changed; here it is 1 after an append, 2 after a trim and 3
// after a reset.
TEST_F(ProcessorTest, HistoryFollowsCommitsAndBackSpace) {
  p.init();
  EXPECT_EQ(p.process_key(key("n", 'n')), 2);
  host.commit("你好");
  host.commit("世界");
  // One notification covers two host records, so the processor must take in every new record and
  // not just the last.
  p.on_commit();
  p.process_key(key("x", 'x'));  // the commits are absorbed
  EXPECT_EQ(p.history_text(), "你好世界");
  EXPECT_EQ(state.history_mode, 1);
  p.process_key(key("BackSpace"));
  // BackSpace removes one whole character, not one byte, and the two entries 你好 and 世界 are merged
  // into the single entry 你好世. Later commits are appended behind it, which gives 你好世啊 below.
  EXPECT_EQ(state.history, (std::vector<std::string>{"你好世"}));
  EXPECT_EQ(state.pinned, 1u);
  EXPECT_EQ(state.history_mode, 2);
  commit("啊");
  p.process_key(key("x", 'x'));
  EXPECT_EQ(p.history_text(), "你好世啊");
  // Seventeen trims after one commit fall back to a reset.
  for (int i = 0; i < 17; ++i) p.process_key(key("BackSpace"));
  EXPECT_EQ(state.history_mode, 3);
  EXPECT_TRUE(state.history.empty());
}

TEST_F(ProcessorTest, DeleteKeepsTheHistoryButDropsTheScoreCache) {
  p.init();
  commit("你好");
  p.process_key(key("x", 'x'));
  // Filling the optional with an empty cache gives Delete something to drop; otherwise the last
  // check would pass without testing anything.
  shared().cache = FilterCache{};
  p.process_key(key("Delete"));
  EXPECT_EQ(p.history_text(), "你好");
  EXPECT_FALSE(shared().cache);
}

// Two separate rules are covered: 结果 is Chinese but is kept out by its type, formula, while abc
// has the ordinary type and is kept out by its text. Only 你好 raises its frequency.
TEST_F(ProcessorTest, FormulaAndAsciiCommitsDoNotBumpTheSessionFrequency) {
  p.init();
  host.commit("结果", "formula");
  host.commit("abc");
  host.commit("你好");
  p.process_key(key("x", 'x'));
  EXPECT_EQ(shared().freq.eff("结果"), 0);
  EXPECT_EQ(shared().freq.eff("abc"), 0);
  EXPECT_GT(shared().freq.eff("你好"), 0);
  // With the recorded history made equal to the host's, absorb has no new tail to take and must
  // return false.
  state.records = host.history;
  EXPECT_FALSE(p.absorb(host.history, true));  // nothing new since the recorded history
}

// The option works like a push button: handling it clears the history, sets mode 3 and switches
// the option off again, so that it can be raised another time.
TEST_F(ProcessorTest, ContextResetOptionTurnsItselfOff) {
  p.init();
  commit("你好");
  p.process_key(key("x", 'x'));
  host.options.insert("ai_ctx_reset");
  p.on_option("ai_ctx_reset");
  EXPECT_FALSE(host.get_option("ai_ctx_reset"));
  EXPECT_TRUE(state.history.empty());
  EXPECT_EQ(state.history_mode, 3);
}

TEST_F(ProcessorTest, ModelConfigurationGoesOutOnlyOnChange) {
  // The last configuration sent is remembered across processors, as `other` shows below by sending
  // nothing. Without this reset, one sent by an earlier test could suppress the first send
  // expected here.
  RerankProcessor::reset_globals();
  std::filesystem::create_directories(dir.file(".zavo-models"));
  std::ofstream(dir.file(".zavo-models/selection"));  // no lines: disabled
  p.init();
  ASSERT_EQ(backend.configs.size(), 1u);
  // An empty string that is present differs from no value at all: the disabled model sends empty
  // strings for both model and vocab, while ConfigurationHelpers expects a vocab that is unset.
  EXPECT_EQ(backend.configs[0].model, std::optional<std::string>(""));
  EXPECT_EQ(backend.configs[0].vocab, std::optional<std::string>(""));
  EXPECT_EQ(backend.configs[0].n_seq, std::optional<int32_t>(17));
  p.process_key(key("x", 'x'));
  RerankProcessor other(host, state, &backend);
  other.init();
  EXPECT_EQ(backend.configs.size(), 1u);

  // The id is a name, a dash and 40 characters, and it is also the name of the model's folder. The
  // selection file holds just the id; the processor builds the path to zavo.gguf from it.
  const std::string id = "tiny-" + std::string(40, 'a');
  std::filesystem::create_directories(dir.file(".zavo-models/" + id));
  std::ofstream(dir.file(".zavo-models/" + id + "/zavo.gguf"));
  std::ofstream(dir.file(".zavo-models/" + id + "/zavo.vocab.txt"));
  std::ofstream(dir.file(".zavo-models/selection")) << id << "\n";
  // A new processor is used for each selection because its init reads the file as it now stands.
  // The changed model makes this the second configuration sent.
  RerankProcessor third(host, state, &backend);
  third.init();
  ASSERT_EQ(backend.configs.size(), 2u);
  EXPECT_EQ(backend.configs[1].model, dir.file(".zavo-models/" + id + "/zavo.gguf"));

  // An override of the candidate count reaches the sequence count too.
  std::ofstream(dir.file(".zavo-models/selection")) << "tiny-" << std::string(39, 'a') << "\n";
  // This id has only 39 characters after the dash and no folder bears its name, so the model goes
  // back to the empty string. That is a change from the previous one, hence a third send.
  RerankProcessor fourth(host, state, &backend);
  fourth.init();
  ASSERT_EQ(backend.configs.size(), 3u);
  EXPECT_EQ(backend.configs[2].model, std::optional<std::string>(""));
}

TEST_F(ProcessorTest, ConfigurationHelpers) {
  EXPECT_EQ(RerankProcessor::active_model_field(R"({"model_path": "a\"b\n\u0041"})", "model_path"),
            "a\"b\nA");
  EXPECT_EQ(RerankProcessor::active_model_field(R"({"model_path": "open)", "model_path"), "");
  std::ofstream(dir.file("zavo_runtime_overrides.yaml"));
  // Values out of bounds are replaced, not passed on: the directory that climbs with ".." gives
  // way to cn_dicts in the user directory, and -5 minutes become 0 seconds.
  host.cfg.strings["llm_rerank/lexicon_dir"] = "../x";
  host.cfg.ints["llm_rerank/idle_unload_minutes_student"] = -5;
  RerankProcessor::reset_globals();
  p.init();
  ASSERT_FALSE(backend.configs.empty());
  EXPECT_EQ(backend.configs.back().lexicon_dir, dir.file("cn_dicts"));
  EXPECT_EQ(backend.configs.back().idle_unload_sec, 0);
  // No selection file exists here, unlike in the test above, so the model path is the default one
  // in the user directory and vocab is left unset.
  EXPECT_EQ(backend.configs.back().model, dir.file("zavo.gguf"));
  EXPECT_FALSE(backend.configs.back().vocab);
}

TEST_F(ProcessorTest, ModelCombinationFromTheOverrides) {
  std::ofstream(dir.file("zavo_lumeric.yaml"))
      << "patch:\n  lumeric/enabled: true\n  lumeric/model_a: /m/a.gguf\n"
         "  lumeric/vocab_a: /m/a.txt\n  lumeric/model_b: /m/b.gguf\n  lumeric/vocab_b: /m/b.txt\n"
         "  lumeric/weight_a: 1.7\n";
  const LumericCfg c = RerankProcessor::read_lumeric(dir.path(), nullptr);
  ASSERT_TRUE(c.enabled);
  // The weight is capped at 1, so 1.7 becomes 1.0. The signature is built from the capped value,
  // printed with four decimals.
  EXPECT_EQ(c.weight_a, 1.0);
  EXPECT_EQ(c.signature, "/m/a.gguf|/m/a.txt|/m/b.gguf|/m/b.txt|1.0000|1");
  std::vector<std::string> asked;
  // The check receives the user directory and the overrides read from it. It records each call, so
  // the test can prove it was asked exactly once during init.
  set_lumeric_check([&](const std::string& u, const RuntimeOverrides::Snapshot& snap) {
    asked.push_back(u + " " + snap.values.at("lumeric/model_b"));
    return true;
  });
  RerankProcessor::reset_globals();
  p.init();
  // The hook holds a reference to the local `asked`, so it must be removed before the test ends.
  // It goes before the next ASSERT because a failed ASSERT returns at once and would leave it
  // installed.
  set_lumeric_check({});
  ASSERT_EQ(backend.configs.size(), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{dir.path() + " /m/b.gguf"}));
  EXPECT_EQ(backend.configs[0].model, std::optional<std::string>("/m/a.gguf"));
  EXPECT_EQ(backend.configs[0].model_b, std::optional<std::string>("/m/b.gguf"));
  EXPECT_EQ(backend.configs[0].weight_a, std::optional<double>(1.0));
  // Unchanged on the next key.
  p.process_key(key("x", 'x'));
  EXPECT_EQ(backend.configs.size(), 1u);
}

TEST_F(ProcessorTest, NoUserDirectoryLeavesThePairsUnset) {
  // SetUp has already pointed the host at the temporary directory, so the path must be emptied
  // before init runs.
  host.user.clear();
  p.init();
  EXPECT_FALSE(shared().pairs.inited());
}

// The base SetUp has to run first, since it clears the shared state and sets the user directory.
// The marker files, the rate of 0 and the context are then in place before init.
class StatsTest : public ProcessorTest {
 protected:
  void SetUp() override {
    ProcessorTest::SetUp();
    std::ofstream(dir.file("select_stats.enabled"));
    std::ofstream(dir.file("select_corpus.enabled"));
    host.cfg.doubles["llm_rerank/select_anchor_rate"] = 0;
    host.input_code = "shiyan";
    state.history = {"我们"};
    p.init();
  }
  // The text must be one of the two candidates listed below. With another text q.cand stays empty,
  // and setting its end would dereference an empty optional.
  void select(const std::string& text, size_t index) {
    // The filter builds the snapshot the selection is resolved against.
    size_t next = 0;
    // The second text contains a tab on purpose, to show that a separator inside a candidate can't
    // shift the columns of the written files.
    std::vector<Cand> l = {testing::cand("实验", 6), testing::cand("试\t验", 6)};
    RerankFilter f(host, state, &backend);
    f.begin([&]() -> std::optional<Cand> {
      if (next >= l.size()) return std::nullopt;
      return l[next++];
    });
    SelectQuery q;
    q.input = host.input_code;
    q.index = index;
    for (const auto& c : l)
      if (c.text == text) q.cand = c;
    q.cand->end = 6;
    p.on_select(q);
  }
};

TEST_F(StatsTest, OneLinePerSelectionWithEighteenFields) {
  select("实验", 0);
  select("实验", 0);  // within 2 seconds: the same selection once
  clock.advance(2);
  select("试\t验", 1);
  const auto lines = lines_of(read("select_stats.tsv"));
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> f;
  std::string field;
  // The extra tab closes the last field, which would otherwise never be pushed. It also makes an
  // empty last field count towards the 18.
  for (char c : lines[1] + "\t") {
    if (c == '\t') {
      f.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  ASSERT_EQ(f.size(), 18u);
  EXPECT_EQ(f[1], "1");
  EXPECT_EQ(f[3], "6");
  EXPECT_EQ(f[10], "hit");  // the second menu of the same input and context
  EXPECT_EQ(f[11], "-");
  EXPECT_EQ(f[14], "rime_ice");
  EXPECT_EQ(mode_of(dir.file("select_stats.tsv")), 0600u);

  // The second-place choice is a hard corpus line; the first place with rate 0 is none.
  const auto corpus = lines_of(read("select_corpus.tsv"));
  ASSERT_EQ(corpus.size(), 1u);
  // A corpus line starts with an id made of the time and a running number. The prefix compared is
  // the length of the time plus 2 characters for "-1".
  EXPECT_EQ(corpus[0].substr(0, std::to_string(clock.now()).size() + 2), std::to_string(clock.now()) + "-1");
  EXPECT_NE(corpus[0].find("试 验"), std::string::npos);  // the tab became a space
  EXPECT_NE(corpus[0].find("\thard\t"), std::string::npos);
  const std::string replay = read("select_replay.jsonl");
  // rfind with position 0 can match only at the start, so this tests that the text begins with the
  // given prefix.
  EXPECT_EQ(replay.rfind("{\"ar\":", 0), 0u);
  EXPECT_NE(replay.find("\"v\":1}\n"), std::string::npos);

  // A quick BackSpace after the commit revises the corpus line.
  host.commit("试验");
  p.on_commit();
  // The input is emptied first, so BackSpace acts on the committed text and not on a composition.
  // The clock hasn't moved since the selection, which is why the same id can be built again from
  // now().
  host.input_code.clear();
  p.process_key(key("BackSpace"));
  EXPECT_NE(read("select_corpus.tsv").find("revise\t" + std::to_string(clock.now()) + "-1\n"),
            std::string::npos);
}

TEST_F(StatsTest, RuleCandidatesTeachNothing) {
  SelectQuery q;
  q.cand = testing::cand("结果", 6, "formula");
  q.input = "shiyan";
  p.on_select(q);
  // read gives an empty string for a missing file as well as an empty one, so either outcome
  // passes.
  EXPECT_EQ(read("select_stats.tsv"), "");
}

TEST_F(ProcessorTest, FixNoteListsTheGroupsOtherTexts) {
  // This backend announces support for notes and flattens each one into "text|number of
  // alternatives|", followed by p if promoted and the first alternative.
  struct Notes : fakes::ScriptedBackend {
    bool has_fix_note() const override { return true; }
    void fix_note(const std::optional<std::string>& text, const std::vector<std::string>& alts,
                  bool promoted) override {
      notes.push_back((text ? *text : "-") + "|" + std::to_string(alts.size()) + "|" +
                      (promoted ? "p" : "") + (alts.empty() ? "" : alts.front()));
    }
    std::vector<std::string> notes;
  } b;
  RerankProcessor proc(host, state, &b);
  proc.init();
  host.input_code = "shiyan";
  state.history = {"我们"};
  // The scripted score lifts 事宴 from third place to the head, which makes the note a promoted one.
  // 是 covers only 3 of the 6 input characters, so it isn't among the two alternatives.
  b.text_scores = {{"事宴", 0.0}};
  std::vector<Cand> l = {testing::cand("实验", 6), testing::cand("试验", 6), testing::cand("事宴", 6),
                         testing::cand("是", 3)};
  size_t next = 0;
  RerankFilter f(host, state, &b);
  f.begin([&]() -> std::optional<Cand> {
    if (next >= l.size()) return std::nullopt;
    return l[next++];
  });
  SelectQuery q;
  q.input = "shiyan";
  q.index = 0;
  q.cand = testing::cand("事宴", 6);
  proc.on_select(q);
  // With logging off the processor still calls the backend, but without text or alternatives. This
  // replaces the earlier note instead of leaving it standing.
  host.options.insert("ai_no_log");
  proc.on_select(q);
  // The reranked head the user took, with the group's other two texts; then a cleared note.
  EXPECT_EQ(b.notes, (std::vector<std::string>{"事宴|2|p实验", "-|0|"}));
}

TEST_F(ProcessorTest, DaemonStateWinsOverTheOptionAtFirst) {
  // set_enabled only records the call and leaves `enabled` alone, so status keeps reporting false
  // throughout. Any change seen in the host option therefore comes from the processor.
  struct Daemon : fakes::ScriptedBackend {
    bool has_set_enabled() const override { return true; }
    std::string status() override { return enabled ? "{\"enabled\": true}" : "{\"enabled\":false}"; }
    void set_enabled(bool on) override { sets.push_back(on); }
    bool enabled = false;
    std::vector<bool> sets;
  } b;
  RerankProcessor proc(host, state, &b);
  proc.init();
  EXPECT_FALSE(host.get_option("ai_rerank"));  // aligned to the backend's state
  EXPECT_FALSE(proc.align_pending);
  host.options.insert("ai_rerank");
  proc.on_option("ai_rerank");  // within the window: set back
  EXPECT_FALSE(host.get_option("ai_rerank"));
  EXPECT_TRUE(b.sets.empty());
  // Once the window has passed, the user's switch counts: the same option change is now forwarded
  // to the backend, exactly once, instead of being undone.
  clock.advance(4);
  host.options.insert("ai_rerank");
  proc.on_option("ai_rerank");
  EXPECT_EQ(b.sets, (std::vector<bool>{true}));
}

TEST_F(ProcessorTest, ReadingLookupAnswersWithSameSoundingTexts) {
  // lookup_take hands out a request once and then has none. Answers are flattened to "id:start-end
  // texts", with a dash for a missing bound.
  struct Lookup : fakes::ScriptedBackend {
    bool has_lookup() const override { return true; }
    std::optional<LookupRequest> lookup_take() override {
      if (!pending) return std::nullopt;
      auto r = pending;
      pending.reset();
      return r;
    }
    void lookup_put(int64_t id, std::optional<int32_t> a, std::optional<int32_t> b,
                    const std::vector<std::string>& texts) override {
      std::string line = std::to_string(id) + ":" + (a ? std::to_string(*a) : "-") + "-" +
                         (b ? std::to_string(*b) : "-");
      for (const auto& t : texts) line += " " + t;
      answers.push_back(line);
    }
    std::optional<LookupRequest> pending;
    std::vector<std::string> answers;
  } b;
  host.reverse["zavo|们"] = "men";
  host.reverse["zavo|我"] = "wo";
  host.reverse["zavo|今"] = "jin";
  host.queries["men"] = {testing::cand("闷", 3), testing::cand("们", 3), testing::cand("门", 3),
                         testing::cand("门口", 3)};
  RerankProcessor proc(host, state, &b);
  // Position 1 in 我们今 is 们, whose reading is men. The answer spans 1 to 2 and puts the original 们
  // first, then 闷 and 门; 门口 is left out because it is longer than one character.
  b.pending = LookupRequest{7, "我们今", 1};
  host.options.insert("zavo_fix_lookup");
  proc.on_option("zavo_fix_lookup");
  b.pending = LookupRequest{8, "我们今", 1};
  host.options.insert("ai_no_log");
  proc.on_option("zavo_fix_lookup");
  // Under ai_no_log the request is still answered, but with no bounds and no texts: two dashes for
  // the bounds around the separator give "8:---".
  EXPECT_EQ(b.answers, (std::vector<std::string>{"7:1-2 们 闷 门", "8:---"}));
}

TEST(AppContextTest, OffersTheHostTextAgainOnlyAfterTwentyNineSeconds) {
  // This is a plain TEST without the fixture, so it has to clear the process-wide state and build
  // its own clock and host.
  testing::reset_shared();
  fakes::FixedClock clock;
  fakes::FakeHost host;
  SessionState state;
  fakes::ScriptedBackend backend;
  host.options.insert("ai_rerank");
  backend.host_context = "今天天气";
  AppContext app(host, state, &backend);
  app.init();
  EXPECT_EQ(app.app_context_text(""), std::optional<std::string>("今天天气"));
  backend.host_context = "a今";
  EXPECT_FALSE(app.app_context_text(""));
  // The same text is offered at 0 seconds, held back at 0 and 29, and offered again at 30, which
  // makes two calls. A clock that went backwards must not block it either, so the step of -100
  // brings a third.
  app.prepare_text("你好");
  app.prepare_text("你好");
  clock.advance(29);
  app.prepare_text("你好");
  clock.advance(1);
  app.prepare_text("你好");
  EXPECT_EQ(backend.prepared, (std::vector<std::string>{"你好", "你好"}));
  clock.advance(-100);  // set back: offered again
  app.prepare_text("你好");
  EXPECT_EQ(backend.prepared.size(), 3u);

  // With history as the context source, the host's text is ignored even though the same text was
  // accepted above.
  host.cfg.strings["llm_rerank/context_source"] = "history";
  backend.host_context = "今天天气";
  AppContext history(host, state, &backend);
  history.init();
  EXPECT_FALSE(history.app_context_text(""));

  KeyInfo release = key("a", 'a');
  release.release = true;
  // The count is taken just before the release, so the check shows that letting go of a key
  // prepares nothing.
  const auto calls = backend.prepared.size();
  EXPECT_EQ(app.process_key(release), 2);
  EXPECT_EQ(backend.prepared.size(), calls);
}

class InputLogTest : public RerankTest {
 protected:
  // The file is read while the log is still open, so each record must have reached the disk by the
  // time the logging call returns.
  std::vector<std::string> records() const { return lines_of(read("input_log.jsonl")); }
};

TEST_F(InputLogTest, NeedsItsMarker) {
  EXPECT_FALSE(InputLog::attach(dir.path(), 30, {}, false));
  EXPECT_FALSE(std::filesystem::exists(dir.file("input_log.jsonl")));
}

TEST_F(InputLogTest, ChineseCommitsAndLatinMarks) {
  std::ofstream(dir.file("input_log.enabled"));
  // This entry is already in the history when the log attaches, so it counts as seen and must
  // never be written.
  std::vector<CommitRecord> h = {{"旧的", "phrase"}};
  auto log = InputLog::attach(dir.path(), 30, h, false);
  ASSERT_TRUE(log);
  // Each round passes the whole history, and the log finds the new entry itself. After the start
  // record, 你好 is written, hello leaves one ascii mark and world none; 谢谢 is written, ｗｏｒｄ leaves
  // a mark again and ， is written, six records in all.
  for (const char* text : {"你好", "hello", "world", "谢谢", "ｗｏｒｄ", "，"}) {
    h.push_back({text, "phrase"});
    log->on_commit(h, false);
  }
  h.push_back({"秘密", "phrase"});
  log->on_commit(h, true);  // no log: nothing written, nothing counted
  const auto r = records();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_NE(r[0].find("\"k\":\"start\""), std::string::npos);
  EXPECT_NE(r[0].find("\"q\":1"), std::string::npos);
  EXPECT_NE(r[1].find("\"w\":\"你好\""), std::string::npos);
  EXPECT_NE(r[2].find("\"why\":\"ascii\""), std::string::npos);
  EXPECT_NE(r[3].find("\"w\":\"谢谢\""), std::string::npos);
  EXPECT_NE(r[4].find("\"why\":\"ascii\""), std::string::npos);  // re-armed by 谢谢; ｗｏｒｄ is Latin
  EXPECT_EQ(r[4].find("ｗｏｒｄ"), std::string::npos);
  EXPECT_NE(r[5].find("\"w\":\"，\""), std::string::npos);
  EXPECT_EQ(read("input_log.jsonl").find("旧的"), std::string::npos);
  EXPECT_EQ(mode_of(dir.file("input_log.jsonl")), 0600u);
}

TEST_F(InputLogTest, KeysWithoutComposition) {
  std::ofstream(dir.file("input_log.enabled"));
  auto log = InputLog::attach(dir.path(), 30, {}, false);
  // A null pointer means that the key must leave no record. All these keys arrive with empty
  // input, so they act on the application's text.
  const std::pair<const char*, const char*> cases[] = {
      {"BackSpace", "\"k\":\"del\""}, {"Delete", "\"why\":\"delete\""},
      {"Shift+Left", "\"why\":\"nav\""}, {"Shift+a", nullptr},
      {"Control+c", nullptr},          {"Alt+x", "\"why\":\"mod\""},
      {"Tab", "\"why\":\"nav\""},       {"Return", "\"why\":\"enter\""}};
  for (const auto& [k, want] : cases) {
    SCOPED_TRACE(k);
    const size_t before = records().size();
    log->on_key({}, "", k, false, false);
    const auto r = records();
    if (!want) {
      EXPECT_EQ(r.size(), before);
    } else {
      ASSERT_EQ(r.size(), before + 1);
      EXPECT_NE(r.back().find(want), std::string::npos);
    }
  }
  const size_t before = records().size();
  // While "ni" is being composed, BackSpace only shortens the input and deletes no committed text,
  // so nothing is recorded.
  log->on_key({}, "ni", "BackSpace", false, false);
  EXPECT_EQ(records().size(), before);
}

TEST_F(InputLogTest, ExpiryDeletesOnlyItsOwnOldParts) {
  std::ofstream(dir.file("input_log.enabled"));
  const std::string old_part = dir.file("input_log.part-20230101-000000.jsonl");
  const std::string young_part = dir.file("input_log.part-20231101-000000.jsonl");
  const std::string foreign = dir.file("precious.txt");
  // The list names the parts without .gz while the files on disk carry it, so expiry must also
  // look for the compressed form.
  for (const auto& f : {old_part + ".gz", young_part + ".gz", foreign}) std::ofstream(f) << "x";
  const int64_t now = clock.now();
  // With 30 days kept, the entries 40 days old are due and the one from yesterday is not.
  // precious.txt is just as old but isn't named like a part, so it survives. The list is rewritten
  // with the young part alone, dropping the foreign and the unreadable line.
  std::ofstream(dir.file("input_log.parts"))
      << (now - 40 * 86400) << "\t" << old_part << "\n"
      << (now - 40 * 86400) << "\t" << foreign << "\n"
      << (now - 86400) << "\t" << young_part << "\n"
      << "junk line\n";
  InputLog::attach(dir.path(), 30, {}, false);
  EXPECT_FALSE(std::filesystem::exists(old_part + ".gz"));
  EXPECT_TRUE(std::filesystem::exists(young_part + ".gz"));
  EXPECT_TRUE(std::filesystem::exists(foreign));
  EXPECT_EQ(read("input_log.parts"), std::to_string(now - 86400) + "\t" + young_part + "\n");
}

TEST_F(InputLogTest, RotatesPastTwoMebibytes) {
  std::ofstream(dir.file("input_log.enabled"));
  auto log = InputLog::attach(dir.path(), 30, {}, false);
  // 2097152 is 2 * 1024 * 1024, exactly the limit. The size before the record decides, and it must
  // exceed the limit: the first Tab leaves the file in place, the second finds it past the limit
  // and moves it to a part, listed in input_log.parts.
  std::filesystem::resize_file(dir.file("input_log.jsonl"), 2097152);
  log->on_key({}, "", "Tab", false, false);
  EXPECT_TRUE(std::filesystem::exists(dir.file("input_log.jsonl")));
  EXPECT_EQ(read("input_log.parts"), "");
  log->on_key({}, "", "Tab", false, false);
  EXPECT_FALSE(std::filesystem::exists(dir.file("input_log.jsonl")));
  const auto parts = lines_of(read("input_log.parts"));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_NE(parts[0].find("\t" + dir.file("input_log.part-")), std::string::npos);
}

}  // namespace
}  // namespace zavo::logic
