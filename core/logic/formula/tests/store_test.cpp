// The rule store's file checks and the evaluation of one typed code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/logic/formula/store.h"
#include "core/logic/shared.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

using fakes::FakeHost;
using fakes::FixedClock;
using fakes::ScriptedBackend;
using fakes::TempDir;

// The stream is a temporary and closes at the end of the statement, so the text is in the file
// before the store looks at it. An existing file is replaced.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The fixed spelling gives the code nihao, which is the one surface_of looks up.
std::string alias_file(const std::string& surface) {
  return "version: 1\nrules:\n  - id: a\n    form: " + surface + "\n    spelling: ni hao\n";
}

// Keeps the snapshot in a local while the iterator reads from it, and returns a copy of the text.
// An empty string means that no entry has the code.
std::string surface_of(const FormulaStore& store) {
  auto snap = store.current();
  auto it = snap->alias_entries.find("nihao");
  return it == snap->alias_entries.end() ? "" : it->second.front().surface;
}

TEST(FormulaStore, ChecksTheFileAtMostEveryTwoSeconds) {
  TempDir dir, other;
  FixedClock clock(1000);
  FormulaStore store;
  // A new store already has a snapshot to read, an empty one of generation 0, so callers need no
  // null check.
  EXPECT_EQ(store.current()->generation, 0u);
  const std::string path = dir.file("zavo_variants.yaml");
  write_file(path, alias_file("你好"));
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "你好");
  EXPECT_EQ(store.current()->generation, 1u);

  write_file(path, alias_file("您好啊"));  // another size
  // One second after the last check the file is not looked at, although it has changed. The next
  // second makes two, and the new text is loaded.
  clock.advance(1);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "你好");
  clock.advance(1);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "您好啊");
  EXPECT_EQ(store.current()->generation, 2u);

  // another directory is looked at at once; so is a forced refresh
  write_file(other.file("zavo_variants.yaml"), alias_file("拟好"));
  store.refresh(other.path(), false);
  EXPECT_EQ(surface_of(store), "拟好");
  // Both surfaces take six bytes, so the file keeps its size and no time passes on the clock. The
  // forced refresh loads it all the same.
  write_file(other.file("zavo_variants.yaml"), alias_file("泥豪"));
  store.refresh(other.path(), true);
  EXPECT_EQ(surface_of(store), "泥豪");
  // An empty directory name leaves the rules alone, even when forced.
  store.refresh("", true);
  EXPECT_EQ(surface_of(store), "泥豪");
}

// The interval is measured on a monotonic clock: setting the wall clock back (here by an hour)
// must not stop the checks.
TEST(FormulaStore, KeepsCheckingWhenTheWallClockGoesBack) {
  TempDir dir;
  FixedClock clock(10000);
  FormulaStore store;
  const std::string path = dir.file("zavo_variants.yaml");
  write_file(path, alias_file("你好"));
  store.refresh(dir.path(), false);
  ASSERT_EQ(surface_of(store), "你好");
  write_file(path, alias_file("您好啊"));
  clock.install(10000 - 3600);
  // Counted on the wall clock, the time since the last check would now be negative, and the two
  // seconds would not be reached for about an hour.
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "您好啊");
}

// Follows one store through a chain of files, so each step depends on the ones before. A
// generation is used up only by a load that succeeds: 1 and 2 for the first two good files, 3
// after the file is recreated, 4 after clear and 5 for the string.
TEST(FormulaStore, BadFilesKeepTheLastGoodRules) {
  TempDir dir;
  FixedClock clock(1000);
  FormulaStore store;
  const std::string path = dir.file("zavo_variants.yaml");
  write_file(path, alias_file("你好"));
  store.refresh(dir.path(), false);
  // a syntax error keeps the rules
  write_file(path, alias_file("你好") + "  - id\n");
  // Every change is followed by two seconds on the clock; without them the refresh would skip the
  // check and the step would prove nothing.
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "你好");
  // exactly 1 MiB is read; one byte more is not
  std::string big = alias_file("大");
  // Spaces after the last rule are read as a blank line, so the padding changes the size and not
  // the rules.
  big += std::string(1048576 - big.size(), ' ');
  write_file(path, big);
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "大");
  write_file(path, big + " ");
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "大");
  // The file with the syntax error and the one that was too large used up no number.
  EXPECT_EQ(store.current()->generation, 2u);
  // neither a FIFO nor a device in the file's place is read: the reader neither blocks nor
  // floods, and the rules stay
  std::filesystem::remove(path);
  // Opening a FIFO for reading normally waits until someone writes to it, so a store that simply
  // opened the path would hang here.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "大");
  std::filesystem::remove(path);
  // The device never ends, and it is reached through a link, so it is the link's target that has
  // to be judged.
  std::filesystem::create_symlink("/dev/zero", path);
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(surface_of(store), "大");
  EXPECT_EQ(store.current()->generation, 2u);

  // removing the file empties the rules; recreating it installs the next generation
  std::filesystem::remove(path);
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_TRUE(store.current()->empty());
  // The empty snapshot has generation 0, but the store's own count is kept: the next load gets 3,
  // not 1.
  EXPECT_EQ(store.current()->generation, 0u);
  write_file(path, alias_file("你好"));
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(store.current()->generation, 3u);

  // clear forgets the stamp, so an unchanged file is loaded again
  store.clear();
  EXPECT_TRUE(store.current()->empty());
  clock.advance(2);
  store.refresh(dir.path(), false);
  EXPECT_EQ(store.current()->generation, 4u);

  // A failed string load reports its errors to the caller and leaves the current rules in place.
  EXPECT_FALSE(store.load_from_string("version: 1\nbad\n").ok);
  EXPECT_EQ(store.current()->generation, 4u);
  EXPECT_TRUE(store.load_from_string(alias_file("你号")).ok);
  EXPECT_EQ(surface_of(store), "你号");
  EXPECT_EQ(store.current()->generation, 5u);
}

// The body brings its own sets and rules headings. Generation 3 is the second part of the scoring
// keys checked below.
std::shared_ptr<const FormulaSnapshot> compile(const std::string& body) {
  FormulaCompileResult r = compile_variants_yaml("version: 1\n" + body, 3);
  EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0].message);
  return r.snapshot;
}

// The key prefix is passed through unread to the front of the scoring key.
FormulaEvalInput code(const std::string& input) {
  FormulaEvalInput in;
  in.input = input;
  in.key_prefix = "7:3";
  return in;
}

// All three rules share the code xian. Without a separator the first alias entry wins; a separator
// after "xi" rules out the one-syllable 先 and leaves 西安. Only a whole code matches, so "xia" finds
// nothing, and no_log turns matching off.
TEST(FormulaEval, EntriesByCodeAndTypedSeparators) {
  auto snap = compile(
      "sets:\n  s: [[西安, xi an]]\nrules:\n"
      "  - id: set\n    source: s\n    form: '{1}{2}市'\n    spelling: '{1} {2}'\n    context: source\n"
      "  - id: one\n    form: 先\n    spelling: xian\n"
      "  - id: two\n    form: 西安\n    spelling: xi an\n");
  FakeHost host;
  struct Case {
    std::string input;
    bool no_log;
    // The id of the rule that should answer; empty means no match.
    std::string rule;
  } cases[] = {
      {"xian", false, "one"},  // an alias entry wins over a set entry
      {"xi'an", false, "two"},
      {"xi an", false, "two"},
      {"xian", true, ""},
      {"xia", false, ""},
      {"Xian", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    FormulaEvalInput in = code(c.input);
    in.no_log = c.no_log;
    FormulaMatchResult r = evaluate_formula(*snap, in, host, nullptr);
    EXPECT_EQ(r.matched, !c.rule.empty()) << c.input;
    EXPECT_EQ(r.rule_id, c.rule) << c.input;
  }
  FormulaMatchResult only_set = evaluate_formula(
      *compile("sets:\n  s: [[西安, xi an]]\nrules:\n  - id: set\n    source: s\n"
               "    form: '{1}{2}市'\n    spelling: '{1} {2}'\n    context: source\n"),
      code("xian"), host, nullptr);
  EXPECT_EQ(only_set.kind, 1);
  // The form adds a character that the spelling does not have, so the surface is longer than the
  // source word, which is kept apart in semantic and source_word.
  EXPECT_EQ(only_set.surface, "西安市");
  EXPECT_EQ(only_set.semantic, "西安");
  EXPECT_EQ(only_set.source_word, "西安");
}

// Returns whatever outcome the test has put in next and notes each request, so the test can see
// both what was asked and whether it was to be queued.
class AsyncBackend : public ScriptedBackend {
 public:
  AsyncScoreOutcome next;
  std::vector<std::pair<std::string, bool>> asked;  // key, queue
  AsyncScoreOutcome score_async(const std::string&, const std::vector<std::string>&,
                                const std::string& key, bool queue) override {
    asked.emplace_back(key, queue);
    return next;
  }
};

TEST(FormulaEval, InverseRulesAndSourceWords) {
  auto snap = compile(
      "rules:\n  - id: custom\n    inverse: custom\n    form: '{1}来{2}去'\n"
      "    spelling: '{1} lai {2} qu'\n"
      "  - id: you\n    inverse: AA又BB\n  - id: ab\n    inverse: AABB\n    context: source\n");
  FakeHost host;
  // Two of the four words may be used: "abc" is not two Chinese characters, and the last entry has
  // its flag set to false, so neither gets in despite the weight of 9.
  host.exact["ming|bai"] = {{"明白", 3.0}, {"名白", 5.0}, {"abc", 9.0}, {"鸣白", 9.0, false}};
  host.exact["hu|tu"] = {{"糊涂", std::nullopt}};
  host.exact["kan|kan"] = {{"看看", 1.0}};

  // AA又BB: the heavier word first; no ready model, so a fallback listing both
  FormulaMatchResult r = evaluate_formula(*snap, code("mingmingyoubaibai"), host, nullptr);
  EXPECT_EQ(r.rule_id, "you");
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.surface, "名名又白白");
  EXPECT_TRUE(r.ai_fallback);
  EXPECT_FALSE(r.unweighted);
  EXPECT_EQ(r.options, (std::vector<std::string>{"名白", "明白"}));
  // The parts are the key prefix, the generation, the typed code, the context, which is empty
  // here, and the options in order of weight. A change in any of them asks for new scores.
  EXPECT_EQ(r.cache_key, "7:3|3|mingmingyoubaibai||名白,明白");
  // The rule has no context: source, so no semantic is given. The AABB rule below has it and
  // returns the dictionary word.
  EXPECT_TRUE(r.semantic.empty());

  r = evaluate_formula(*snap, code("huhututu"), host, nullptr);
  EXPECT_EQ(r.surface, "糊糊涂涂");
  EXPECT_EQ(r.semantic, "糊涂");
  EXPECT_TRUE(r.unweighted);
  // A single word leaves no choice to make, so there are no options, no key and no fallback.
  EXPECT_TRUE(r.options.empty() && r.cache_key.empty() && !r.ai_fallback);

  // The syllables lai and qu must stand in the code as written. Both placeholders may take the
  // same syllable, here kan.
  r = evaluate_formula(*snap, code("kanlaikanqu"), host, nullptr);
  EXPECT_EQ(r.surface, "看来看去");
  // no dictionary word: nothing, after every rule was tried
  EXPECT_FALSE(evaluate_formula(*snap, code("mamahuhu"), host, nullptr).matched);

  // the model's choice, through the backend's scores
  AsyncBackend backend;
  FormulaEvalInput in = code("mingmingbaibai");
  in.ai_rerank = true;
  in.context = "我";
  in.allow_async = true;
  // The input holds a pointer to this set, which must therefore outlive the evaluations. It also
  // carries the requested keys from one call to the next.
  std::unordered_set<std::string> keys;
  in.requested_keys = &keys;
  backend.next.state = 0;
  // The higher score wins, so -1 beats -3 and the lighter word comes first.
  backend.next.scores = {{"明白", -1.0}, {"名白", -3.0}};
  r = evaluate_formula(*snap, in, host, &backend);
  EXPECT_EQ(r.surface, "明明白白");
  EXPECT_TRUE(r.ai_chosen);
  EXPECT_FALSE(r.ai_fallback);
  // Scores this low do not count as a choice: the order by weight stands, and ai_chosen stays
  // false.
  backend.next.scores = {{"明白", -1e8}, {"名白", -1e8}};
  r = evaluate_formula(*snap, in, host, &backend);
  EXPECT_EQ(r.surface, "名名白白");
  EXPECT_FALSE(r.ai_chosen);
  // State 1 means the scores are still to come. The heavier word is shown meanwhile and the result
  // is marked as pending.
  backend.next.state = 1;
  r = evaluate_formula(*snap, in, host, &backend);
  EXPECT_TRUE(r.pending);
  EXPECT_EQ(r.surface, "名名白白");
  // a key asks for a background request only once while it stays in the session's set
  ASSERT_EQ(backend.asked.size(), 3u);
  EXPECT_TRUE(backend.asked[0].second);
  EXPECT_FALSE(backend.asked[1].second);
  EXPECT_EQ(keys.size(), 1u);
  // A backend that is not ready is not asked at all, so the number of requests stays at three.
  backend.ready = false;
  r = evaluate_formula(*snap, in, host, &backend);
  EXPECT_EQ(backend.asked.size(), 3u);
  EXPECT_TRUE(r.ai_fallback);
}

// Counts the dictionary lookups and leaves the answers to the base class.
class CountingHost : public FakeHost {
 public:
  int lookups = 0;
  std::vector<ExactDictEntry> lookup_exact_phrase(const std::string& a, const std::string& b,
                                                  int32_t limit) override {
    ++lookups;
    return FakeHost::lookup_exact_phrase(a, b, limit);
  }
};

TEST(FormulaEval, ManyRulesWithoutWordsCostOneLookup) {
  std::string body = "rules:\n";
  for (int i = 0; i < 2000; ++i) body += "  - id: r" + std::to_string(i) + "\n    inverse: AABB\n";
  // Written as a custom rule, the spelling splits the code into the same pair as AABB, so the
  // lookup can be shared between the two kinds of rule.
  body += "  - id: c\n    inverse: custom\n    form: '{2}{1}'\n    spelling: '{1} {1} {2} {2}'\n";
  auto snap = compile(body);
  CountingHost host;
  host.exact["ma|hu"] = {{"马虎", 1.0}};
  host.exact["xi|xi"] = {};
  EXPECT_FALSE(evaluate_formula(*snap, code("xixixixi"), host, nullptr).matched);
  // All 2,001 rules split the code into xi and xi. The empty answer has to be remembered too, or
  // each rule would ask again.
  EXPECT_EQ(host.lookups, 1);
  // with a dictionary word the first rule answers
  FormulaMatchResult r = evaluate_formula(*snap, code("mamahuhu"), host, nullptr);
  EXPECT_EQ(r.rule_id, "r0");
}

// The tokens are matched from left to right: a placeholder takes a valid syllable, the same one
// wherever it is repeated, and other tokens must match literally. The whole code must be used up,
// and typed separators must fall between tokens. Both placeholders are required.
TEST(FormulaEval, CustomSplits) {
  using S = std::vector<std::string>;
  auto splits = [](const std::string& input, const S& spelling, int max) {
    std::vector<std::string> out;
    for (const auto& s : enumerate_custom_inverse_splits(input, spelling, max)) {
      out.push_back(s.syllable_a + "/" + s.syllable_b);
    }
    return out;
  };
  EXPECT_EQ(splits("kanlaikanqu", {"{1}", "lai", "{1}", "qu"}, 2), S{});  // no {2}
  EXPECT_EQ(splits("kanlaikanqu", {"{1}", "lai", "{2}", "qu"}, 2), S{"kan/kan"});
  EXPECT_EQ(splits("mamahuhu", {"{1}", "{1}", "{2}", "{2}"}, 2), S{"ma/hu"});
  EXPECT_EQ(splits("ma'mahu'hu", {"{1}", "{1}", "{2}", "{2}"}, 2), S{"ma/hu"});
  EXPECT_EQ(splits("mam'ahuhu", {"{1}", "{1}", "{2}", "{2}"}, 2), S{});
  EXPECT_EQ(splits("mahu", {"{1}", "{2}"}, 2), S{"ma/hu"});
  // Where several splits fit, the one with the shorter first syllable comes first: na and na, then
  // nan and a. A limit of 1 keeps the former.
  EXPECT_EQ(splits("nana", {"{1}", "{2}"}, 2), (S{"na/na", "nan/a"}));
  EXPECT_EQ(splits("nana", {"{1}", "{2}"}, 1), S{"na/na"});
  EXPECT_EQ(splits("", {"{1}", "{2}"}, 2), S{});
  EXPECT_EQ(splits("mahu", {}, 2), S{});
}

}  // namespace
}  // namespace zavo::logic
