/*
 * Exercises the cold word store, its import of older Lua word lists, and the filter and key
 * processor that work on it. Tests that touch the disk use a TempDir and meet the code in
 * zavo/cold_word_drop.tsv below it: one side writes the file, and the test checks its bytes or the
 * store's snapshot. A live store does not notice a file rewritten by hand, so such tests reload it
 * or release every pointer to it before they expect new contents. ColdFixture points a fake host's
 * user directory at the TempDir, so the filter and the processor use that same file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/pipeline/addons/cold_store.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/tests/fakes.h"
#include "platform/sys/testing/file_size_limit.h"

namespace zavo::addons {
namespace {

using namespace testing;

// Creates the parent folders first, since a fresh TempDir has none of them. Binary mode keeps
// "\r\n" and "\n" as given on each platform, and the temporary stream closes at the end of its
// statement, so the text is on disk on return.
void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
// A missing file also reads as "", so comparing with "" does not prove that the file exists.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ColdStore, JoinPath) {
    EXPECT_EQ(join_path("", "a"), "a");
    // A separator is added only when the directory does not already end in a slash or backslash.
    EXPECT_EQ(join_path("/u/", "a"), "/u/a");
    EXPECT_EQ(join_path("c:\\u\\", "a"), "c:\\u\\a");
    EXPECT_EQ(join_path("/u", "a"), "/u/a");
}

TEST(ColdStore, ReadsTheFileFormat) {
    ColdWordTables t;
    parse_store_lines(
        {"drop\t", "pin\tw\t", "hide\tnotab", "other\tx\ty", "", "notab", "drop\ta\textra",
         "hide\th\tco\tde\r", "reduce\tr\t", "pin\tp1\tc", "pin\tp2\tc", "pin\tp1\tc", "hide\t\tc"},
        t);
    // The drop line with an empty word adds nothing, and a field after the word is ignored, so
    // "drop\ta\textra" yields just "a".
    EXPECT_EQ(t.drop, (StringSet{"a"}));
    // One entry means that the hide lines without a code or with an empty word left nothing
    // behind.
    ASSERT_EQ(t.hide.size(), 1u);
    // The code runs to the end of the line: its inner tab stays and only the trailing carriage
    // return goes.
    EXPECT_EQ(t.hide["h"], (StringSet{"co\tde"}));
    // An empty code is a legal entry for reduce.
    EXPECT_EQ(t.reduce["r"], (StringSet{""}));
    // Pins are keyed by code, not by word. Words keep the order of first appearance, and the
    // repeated p1 adds nothing.
    EXPECT_EQ(t.pin["c"], (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(t.is_hide("h", "co\tde"));
    EXPECT_FALSE(t.is_hide("h", "co"));
}

TEST(ColdStore, SaveAndReloadRoundTrip) {
    TempDir dir;
    ColdWordTables t;
    t.drop = {"甲", "乙"};
    t.hide["丙"] = {"bing", "b"};
    t.reduce["丁"] = {"ding"};
    // A word without codes has no line to stand for it in the file, so it is lost on saving and
    // has to be erased from t before the comparison below.
    t.reduce["空"] = {};
    t.pin["zz"] = {"子", "字"};
    const std::string path = join_path(dir.path(), "zavo/cold_word_drop.tsv");
    ASSERT_TRUE(save_store_tsv(path, t));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // Words and codes are sorted by bytes, hence 乙 (E4...) before 甲 (E7...) and "b" before "bing".
    // A pin line puts the word before the code, although the table is keyed by the code.
    EXPECT_EQ(read(path),
              "drop\t乙\ndrop\t甲\nhide\t丙\tb\nhide\t丙\tbing\nreduce\t丁\tding\n"
              "pin\t子\tzz\npin\t字\tzz\n");
    auto store = get_or_load_store(dir.path(), false);
    t.reduce.erase("空");
    EXPECT_EQ(*store->snapshot(), t);
    EXPECT_FALSE(save_store_tsv("", t));

    write(path, "drop\ta\r\nhide\tb\tc\r\n");
    // The reload is asked for by directory, yet it must reach the store pointer obtained earlier.
    reload_cold_word_store(dir.path());
    EXPECT_EQ(store->snapshot()->drop, (StringSet{"a"}));
    EXPECT_TRUE(store->snapshot()->is_hide("b", "c"));
}

TEST(ColdStore, CacheSharesLiveStores) {
    TempDir dir;
    write(dir.file("zavo/cold_word_drop.tsv"), "drop\tx\n");
    auto a = get_or_load_store(dir.path(), false);
    auto b = get_or_load_store(dir.path(), false);
    EXPECT_EQ(a, b);
    // An empty directory is not cached: two calls give two separate stores.
    EXPECT_NE(get_or_load_store("", false), get_or_load_store("", false));
    write(dir.file("zavo/cold_word_drop.tsv"), "drop\ty\n");
    EXPECT_EQ(a->snapshot()->drop, (StringSet{"x"}));  // loaded once
    // Both pointers have to go. The cache does not keep a store alive by itself, so the next
    // request loads the file again and finds y.
    a.reset();
    b.reset();
    EXPECT_EQ(get_or_load_store(dir.path(), false)->snapshot()->drop, (StringSet{"y"}));
}

TEST(ColdStore, CheckListRestoreAndGeneratedEntries) {
    TempDir dir;
    write(dir.file("zavo/cold_word_drop.tsv"),
          "drop\t甲乙\nhide\t丙\tbing\nreduce\t丁\tding\npin\t戊\twu\n");
    auto check = make_cold_word_check(dir.path());
    // A dropped word is cold under any code, while a hidden one is cold only under its exact code.
    // Spaces are ignored in both arguments, and reduce or pin marks do not make a word cold.
    EXPECT_TRUE(check("甲乙", "anything"));
    EXPECT_TRUE(check("甲 乙", ""));
    EXPECT_TRUE(check("丙", "bi ng"));
    EXPECT_FALSE(check("丙", "b"));
    EXPECT_FALSE(check("丁", "ding"));
    EXPECT_FALSE(check("戊", "wu"));

    // Of the four entries, the first has a dropped word but comes from the menu, so it stays. The
    // second has the same word from the reranker and goes. The third is hidden under its preedit
    // "bing" and goes; the fourth has no preedit and stays, as 丙 is hidden for "bing" alone.
    std::vector<pipeline::Entry> entries(4);
    entries[0].cand.text = "甲乙";
    entries[0].origin = pipeline::kOriginMenu;
    entries[0].source_index = 0;
    entries[1].cand.text = "甲乙";
    entries[1].origin = pipeline::kOriginReranker;
    entries[2].cand.text = "丙";
    entries[2].origin = pipeline::kOriginReranker;
    entries[2].cand.preedit = "bing";
    entries[3].cand.text = "丙";
    entries[3].origin = pipeline::kOriginReranker;
    auto kept = entries;
    // An empty check function filters nothing and must not be called.
    drop_cold_generated(kept, {}, "x");
    EXPECT_EQ(kept.size(), 4u);
    drop_cold_generated(kept, check, "x");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].origin, pipeline::kOriginMenu);
    EXPECT_EQ(kept[1].cand.preedit, "");

    EXPECT_EQ(list_cold_dropped_words(dir.path()), (std::vector<std::string>{"甲乙"}));
    EXPECT_EQ(list_cold_dropped_words(""), std::vector<std::string>{});
    // The result is 0 for a restored word, 1 when there is nothing to restore, as with an unknown
    // word or an empty directory, and 2 when the file cannot be written.
    EXPECT_EQ(restore_cold_dropped_word(dir.path(), "nope"), 1);
    EXPECT_EQ(restore_cold_dropped_word("", "甲乙"), 1);
    EXPECT_EQ(restore_cold_dropped_word(dir.path(), "甲乙"), 0);
    // check was made before the restore, so it must consult the live store rather than a copy of
    // the tables.
    EXPECT_FALSE(check("甲乙", "x"));
    EXPECT_EQ(read(dir.file("zavo/cold_word_drop.tsv")),
              "hide\t丙\tbing\nreduce\t丁\tding\npin\t戊\twu\n");
}

TEST(ColdStore, RestoreReportsAFailedWrite) {
    TempDir dir;
    write(dir.file("zavo/cold_word_drop.tsv"), "drop\tw\ndrop\tx\n");
    auto store = get_or_load_store(dir.path(), false);
    {
        // a full disk: no write can succeed, whoever runs the test
        const zavo::sys::testing::FileSizeLimit full;
        EXPECT_EQ(restore_cold_dropped_word(dir.path(), "w"), 2);
    }
    // After a failed write the tables in memory keep w, so they still agree with the file.
    EXPECT_EQ(store->snapshot()->drop, (StringSet{"w", "x"}));
}

TEST(ColdStore, SyncUpdateRunsUnderTheLockAndReloads) {
    TempDir dir;
    auto store = get_or_load_store(dir.path(), false);
    bool ran = false;
    update_cold_word_file(dir.path(), [&] {
        EXPECT_FALSE(store->load_lock.try_lock());
        write(dir.file("zavo/cold_word_drop.tsv"), "drop\tnew\n");
        ran = true;
        return true;
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(store->snapshot()->drop, (StringSet{"new"}));
    // The callback's result decides about the reload: true above brought in "new", while false
    // here leaves the snapshot alone although the file now says "later".
    update_cold_word_file(dir.path(), [&] {
        write(dir.file("zavo/cold_word_drop.tsv"), "drop\tlater\n");
        return false;
    });
    EXPECT_EQ(store->snapshot()->drop, (StringSet{"new"}));
    int calls = 0;
    // Without a directory there is no file to reload, but the callback still runs exactly once.
    update_cold_word_file("", [&] { return ++calls > 0; });
    EXPECT_EQ(calls, 1);
}

TEST(ColdLegacy, LuaStrings) {
    struct Row {
        const char* text;
        bool ok;
        const char* value;
    };
    // Leading blanks are skipped, escapes are decoded, and a newline right after "[[" is not part
    // of the value. Unterminated, blank and unquoted texts fail.
    const Row rows[] = {
        {"  'a\\'b'", true, "a'b"}, {"\"x\\ny\"", true, "x\ny"},
        {"'\\\\'", true, "\\"},     {"[[\nlong]]", true, "long"},
        {"[[one", false, ""},       {"'open", false, ""},
        {"  ", false, ""},          {"x", false, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        size_t pos = 0;
        std::string out;
        EXPECT_EQ(legacy::parse_lua_string(r.text, pos, out), r.ok);
        // The output is compared only on success; what a failed parse leaves in it is not laid
        // down.
        if (r.ok) {
            EXPECT_EQ(out, r.value);
        }
    }
}

TEST(ColdLegacy, MigratesOnceAndLeavesTheLuaFiles) {
    TempDir dir;
    const std::string lua = dir.file("lua/cold_word_drop/");
    // Mixes both quote styles, a long bracket, an empty string and a quoted word inside a comment.
    // Only one, two and three may come through.
    const std::string drop =
        "local words = {\n  -- a comment 'no'\n  'one', \"two\",\n  [[three]],\n  '',\n}\nreturn "
        "words\n";
    write(lua + "drop_words.lua", drop);
    write(lua + "hide_words.lua",
          "return {\n  [\"丙\"] = { 'bing', \"b\" },\n  ['空'] = {},\n  -- [\"x\"] = {'y'}\n}\n");
    write(lua + "turn_down_words.lua", "return { [\"丁\"] = { \"ding\" } }\n");
    // This list and the turn-down list both feed the reduce table. The turn-down list takes
    // precedence, so 戊 must not appear.
    write(lua + "reduce_freq_words.lua", "return { [\"戊\"] = { \"wu\" } }\n");
    auto store = get_or_load_store(dir.path(), false);
    auto t = store->snapshot();
    EXPECT_EQ(t->drop, (StringSet{"one", "three", "two"}));
    EXPECT_EQ(t->hide.at("丙"), (StringSet{"b", "bing"}));
    // 空 stays in the table with no codes but gets no line in the file checked below.
    EXPECT_EQ(t->hide.count("空"), 1u);
    EXPECT_EQ(t->reduce.count("戊"), 0u);
    EXPECT_EQ(t->reduce.at("丁"), (StringSet{"ding"}));
    EXPECT_EQ(read(dir.file("zavo/cold_word_drop.tsv")),
              "drop\tone\ndrop\tthree\ndrop\ttwo\nhide\t丙\tb\nhide\t丙\tbing\nreduce\t丁\tding\n");
    EXPECT_EQ(read(lua + "drop_words.lua"), drop);
    // the new file wins from now on
    write(lua + "drop_words.lua", "{ 'changed' }");
    reload_cold_word_store(dir.path());
    EXPECT_EQ(store->snapshot()->drop, (StringSet{"one", "three", "two"}));
}

TEST(ColdLegacy, ReduceFreqOnlyWithoutTurnDownAndNothingWithoutFiles) {
    TempDir dir;
    auto store = get_or_load_store(dir.path(), false);
    EXPECT_TRUE(store->snapshot()->empty());
    // Loading without any Lua list must not leave an empty file behind, because an existing file
    // would stop a later import.
    EXPECT_FALSE(std::filesystem::exists(dir.file("zavo/cold_word_drop.tsv")));
    // The outer closing brace is missing on purpose here, and the row before it is still read.
    write(dir.file("lua/cold_word_drop/reduce_freq_words.lua"), "{ ['戊'] = { 'wu' } ");
    reload_cold_word_store(dir.path());
    EXPECT_EQ(store->snapshot()->reduce.at("戊"), (StringSet{"wu"}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("zavo/cold_word_drop.tsv")));
}

// --- filter and processor ---

struct ColdFixture : ::testing::Test {
    TempDir dir;
    FakeToolHost host;
    void SetUp() override { host.session_host.user = dir.path(); }
    void tables(const std::string& text) { write(dir.file("zavo/cold_word_drop.tsv"), text); }
    std::vector<pipeline::Item> menu(std::initializer_list<const char*> t) {
        std::vector<pipeline::Item> out;
        for (const char* s : t) out.push_back(item(s));
        return out;
    }
    std::vector<std::string> run(const std::string& input, std::vector<pipeline::Item> items) {
        // A new filter is configured for each run, so changes to the host's settings between runs
        // take effect.
        auto f = make_cold_word_drop_filter();
        f->configure(host);
        return texts(run_filter(*f, input, std::move(items)));
    }
};

TEST_F(ColdFixture, TurnsDownDropsAndHides) {
    tables("reduce\tB\tab\ndrop\tX\nhide\tH\tab\n");
    // B is turned down for "ab" and lands fourth, behind A, C and D. With only two other items it
    // goes to the end.
    EXPECT_EQ(run("ab", menu({"A", "B", "C", "D", "E"})),
              (std::vector<std::string>{"A", "C", "D", "B", "E"}));
    EXPECT_EQ(run("ab", menu({"A", "B", "C"})), (std::vector<std::string>{"A", "C", "B"}));
    EXPECT_EQ(run("ab", menu({"X", "H", "A"})), (std::vector<std::string>{"A"}));
    // Under another code H is no longer hidden, whereas the dropped X stays away.
    EXPECT_EQ(run("cd", menu({"X", "H", "A"})), (std::vector<std::string>{"H", "A"}));
    auto with_preedit = menu({"H"});
    // The preedit counts as a code too, without its spaces: "a b" hides H as "ab" even though the
    // input is "zz".
    with_preedit[0].preedit = "a b";
    EXPECT_EQ(run("zz", std::move(with_preedit)), std::vector<std::string>{});
    host.cfg().ints["cold_word_reduce/idx"] = 1;
    EXPECT_EQ(run("ab", menu({"A", "B", "C"})), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(ColdFixture, PinsComeFirst) {
    // The order of the pin lines decides, so P comes out before Q although the menu has Q first.
    tables("pin\tP\tab\npin\tQ\tab\n");
    auto items = menu({"A", "Q", "B", "P"});
    auto f = make_cold_word_drop_filter();
    f->configure(host);
    auto out = run_filter(*f, "ab", std::move(items));
    EXPECT_EQ(texts(out), (std::vector<std::string>{"P", "Q", "A", "B"}));
    EXPECT_TRUE(out[0].pinned && out[1].pinned);
    EXPECT_FALSE(out[2].pinned);
    // a wrapped candidate is never pinned
    std::vector<pipeline::Item> wrapped;
    wrapped.push_back(item("P", "phrase", pipeline::kOriginWrapped));
    wrapped.push_back(item("A"));
    out = run_filter(*f, "ab", std::move(wrapped));
    EXPECT_FALSE(out[0].pinned);
    // P beyond the 32 held items is not pinned this time
    std::vector<pipeline::Item> many;
    // The 40 fillers put P at index 40. All 41 items must still come out, in their original order.
    for (int i = 0; i < 40; ++i) many.push_back(item("w" + std::to_string(i)));
    many.push_back(item("P"));
    out = run_filter(*f, "ab", std::move(many));
    ASSERT_EQ(out.size(), 41u);
    EXPECT_EQ(out[0].text, "w0");
    EXPECT_EQ(out[40].text, "P");
    EXPECT_FALSE(out[40].pinned);
}

TEST_F(ColdFixture, InactiveWithEmptyTables) {
    auto f = make_cold_word_drop_filter();
    f->configure(host);
    // Starts as true so that the check below fails unless the run really reports false.
    bool active = true;
    run_filter(*f, "ab", menu({"A"}), &active);
    EXPECT_FALSE(active);
    EXPECT_EQ(f->cap(), 32);
}

pipeline::KeyEvent key(int code, int mods) { return {code, mods}; }

TEST_F(ColdFixture, ProcessorKeysChangeTheFile) {
    auto p = make_cold_word_drop_processor();
    p->configure(host);
    auto f = make_cold_word_drop_filter();
    // The space is removed before the input is stored as a code, hence "nihao" in the file.
    Input in("ni hao");
    EXPECT_EQ(p->process(key('d', pipeline::kModControl), in.view(), host),
              0);  // nothing highlighted
    host.highlight = item("你好");
    // Key releases are ignored, so one stroke does not act twice.
    EXPECT_EQ(p->process(key('d', pipeline::kModControl | pipeline::kModRelease), in.view(), host),
              0);
    EXPECT_EQ(p->process(key('x', pipeline::kModControl), in.view(), host), 1);
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(read(dir.file("zavo/cold_word_drop.tsv")), "hide\t你好\tnihao\n");
    EXPECT_EQ(p->process(key('j', pipeline::kModControl), in.view(), host), 1);
    EXPECT_EQ(p->process(key('t', pipeline::kModControl), in.view(), host), 1);
    // pinning took the hide and turn-down marks away
    EXPECT_EQ(read(dir.file("zavo/cold_word_drop.tsv")), "pin\t你好\tnihao\n");
    // A second Control+t takes the pin off again; no mark is left, and the file ends up empty.
    EXPECT_EQ(p->process(key('t', pipeline::kModControl), in.view(), host), 1);
    EXPECT_EQ(read(dir.file("zavo/cold_word_drop.tsv")), "");
    EXPECT_EQ(p->process(key('d', pipeline::kModControl), in.view(), host), 1);
    EXPECT_EQ(read(dir.file("zavo/cold_word_drop.tsv")), "drop\t你好\n");
    EXPECT_EQ(p->process(key('d', 0), in.view(), host), 0);
    EXPECT_TRUE(p->action("hide", in.view(), host));
    EXPECT_FALSE(p->action("other", in.view(), host));
    // the filter of a new session sees the change
    f->configure(host);
    EXPECT_EQ(texts(run_filter(*f, "nihao", menu({"你好", "拟好"}))),
              std::vector<std::string>{"拟好"});
    // pin needs an input
    Input empty("");
    EXPECT_FALSE(p->action("pin", empty.view(), host));
    host.highlight = item("");
    EXPECT_FALSE(p->action("drop", in.view(), host));
}

TEST_F(ColdFixture, ShiftedBindingsMatchEitherCharacter) {
    // The percent sign sits on the 5 key of a US keyboard, so the event may carry '5' together
    // with Shift and must still match.
    host.cfg().strings["key_binder/drop_cand"] = "Control+Shift+percent";
    // An unreadable binding leaves the action without a key: Control+j, which works when nothing
    // is configured, does nothing below.
    host.cfg().strings["key_binder/turn_down_cand"] = "bogus+";
    host.cfg().strings["key_binder/reduce_freq_cand"] = "Control+r";
    auto p = make_cold_word_drop_processor();
    p->configure(host);
    host.highlight = item("词");
    Input in("ci");
    EXPECT_EQ(p->process(key('5', pipeline::kModControl | pipeline::kModShift), in.view(), host),
              1);
    EXPECT_EQ(p->process(key('r', pipeline::kModControl), in.view(), host), 0);  // reduce unbound
    EXPECT_EQ(p->process(key('j', pipeline::kModControl), in.view(), host), 0);
}

TEST_F(ColdFixture, AFailedWriteLeavesTheKeyUnhandled) {
    tables("drop\told\n");
    auto p = make_cold_word_drop_processor();
    p->configure(host);
    auto store = get_or_load_store(dir.path(), false);
    host.highlight = item("新");
    Input in("xin");
    {
        const zavo::sys::testing::FileSizeLimit full;
        // 0 leaves the key unhandled, there is no refresh, and the tables in memory keep only the
        // old word.
        EXPECT_EQ(p->process(key('d', pipeline::kModControl), in.view(), host), 0);
    }
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(store->snapshot()->drop, (StringSet{"old"}));
}

}  // namespace
}  // namespace zavo::addons
