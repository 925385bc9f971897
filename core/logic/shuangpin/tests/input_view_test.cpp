/*
 * Checks how a schema id, the configuration and the typed input combine into one InputView, and
 * how that view then judges candidates. Choosing the input mode comes first: keypad, one of the
 * double-pinyin schemes, or neither. The remaining cases build a view for a mode and ask whether
 * text counts as keys, whether a candidate's length fits, and whether its readings differ from
 * what was typed.
 */
#include "core/logic/shuangpin/input_view.h"

#include <gtest/gtest.h>

#include "core/logic/shuangpin/t9.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic::shuangpin {
namespace {

using fakes::MapConfig;
using Readings = std::vector<std::vector<std::string>>;

TEST(ActiveScheme, ListThenSchemaId) {
  MapConfig none;
  // With no list configured the schema id decides, and the bare double_pinyin stands for natural.
  // A missing, unknown or wrongly cased suffix gives an empty id.
  EXPECT_EQ(active_scheme("double_pinyin_flypy", none), "flypy");
  EXPECT_EQ(active_scheme("double_pinyin", none), "natural");
  EXPECT_EQ(active_scheme("luna_pinyin", none), "");
  EXPECT_EQ(active_scheme("double_pinyin_", none), "");
  EXPECT_EQ(active_scheme("double_pinyin_xx", none), "");
  EXPECT_EQ(active_scheme("double_pinyinx", none), "");
  EXPECT_EQ(active_scheme("double_pinyin_Flypy", none), "");
  MapConfig listed;
  // The unknown xx is skipped and the first known item wins, over both the later abc and the
  // schema id.
  listed.lists[kCompiledKey] = {"xx", "mspy", "abc"};
  EXPECT_EQ(active_scheme("double_pinyin_flypy", listed), "mspy");
  MapConfig unknown;
  // A list without a known item falls back to the schema id.
  unknown.lists[kCompiledKey] = {"xx"};
  EXPECT_EQ(active_scheme("double_pinyin_abc", unknown), "abc");
}

TEST(T9Active, ListItem) {
  MapConfig c;
  EXPECT_FALSE(t9::active(c));
  // Items are compared whole and with case, so neither t9x nor T9 turns the keypad on.
  c.lists[t9::kCompiledKey] = {"t9x"};
  EXPECT_FALSE(t9::active(c));
  c.lists[t9::kCompiledKey] = {"T9"};
  EXPECT_FALSE(t9::active(c));
  c.lists[t9::kCompiledKey] = {"x", "t9"};
  EXPECT_TRUE(t9::active(c));
}

TEST(InputView, T9WinsOverAnyScheme) {
  MapConfig c;
  c.lists[t9::kCompiledKey] = {"t9"};
  c.lists[kCompiledKey] = {"flypy"};
  InputView v("double_pinyin_flypy", c, "64");
  EXPECT_TRUE(v.t9);
  EXPECT_EQ(v.scheme, nullptr);
  EXPECT_TRUE(v.active());
  // Both digits become the letter a, while the apostrophe and the typed letter stay.
  EXPECT_EQ(v.code_input("64'a"), "aa'a");
  EXPECT_TRUE(v.keys("64"));
  EXPECT_FALSE(v.keys("6#"));
  EXPECT_TRUE(v.fits("你好世界"));
  // Fuzzy is the negation of a keypad match.
  EXPECT_FALSE(v.fuzzy(0, 2, "64", {{"ni"}, {"hao"}}));
  // The key 6 can be the n of ni but not the b of ba, which sits on 2.
  EXPECT_TRUE(v.fuzzy(0, 2, "64", {{"ba"}, {"hao"}}));
}

TEST(InputView, PlainPinyin) {
  MapConfig c;
  InputView v("rime_ice", c, "nihao");
  EXPECT_FALSE(v.active());
  EXPECT_TRUE(v.fits("任何"));
  EXPECT_FALSE(v.keys("nihao"));
  EXPECT_EQ(v.code_input("d;"), "d;");
  EXPECT_FALSE(v.fuzzy(0, 5, "nihao", {{"ni"}, {"hao"}}));
}

TEST(InputView, FlypyUnitsAndFits) {
  MapConfig c;
  InputView v("double_pinyin_flypy", c, "nihc");
  ASSERT_NE(v.scheme, nullptr);
  EXPECT_EQ(v.units, 2u);
  EXPECT_EQ(v.full, "ni'hao");
  EXPECT_TRUE(v.fits("你好"));
  EXPECT_FALSE(v.fits("你"));
  // Two stray bytes of a cut character must not pass as two characters for the two units.
  EXPECT_FALSE(v.fits("\xE4\xBD"));

  // No flypy code is ib, so the view keeps its scheme but has zero units and no full form; only
  // empty text fits.
  InputView bad("double_pinyin_flypy", c, "ib");
  ASSERT_NE(bad.scheme, nullptr);
  EXPECT_EQ(bad.units, 0u);
  EXPECT_FALSE(bad.full);
  EXPECT_TRUE(bad.fits(""));
  EXPECT_FALSE(bad.fits("你"));
  EXPECT_FALSE(bad.fits("\xFF"));
}

TEST(InputView, KeysAndCodeInput) {
  MapConfig c;
  InputView flypy("double_pinyin_flypy", c, "");
  // The semicolon is refused because flypy does not use it as a key, whereas mspy below does, for
  // the final ing.
  for (const char* yes : {"ni hc", "ni'hc", "v"}) EXPECT_TRUE(flypy.keys(yes)) << yes;
  for (const char* no : {"", "ni1", ";", "Ni"}) EXPECT_FALSE(flypy.keys(no)) << no;
  InputView mspy("double_pinyin_mspy", c, "d;");
  EXPECT_TRUE(mspy.keys(";"));
  EXPECT_EQ(mspy.code_input("d;"), "dz");
  EXPECT_EQ(mspy.units, 1u);
  EXPECT_EQ(mspy.full, "ding");
}

TEST(InputView, Fuzzy) {
  MapConfig c;
  struct Case {
    const char* input;
    size_t start, end;
    Readings readings;
    bool fuzzy;
  };
  // The result is true only when a unit can be compared with a character and disagrees with its
  // readings. In vsgo, vs is zhong, so zong counts as fuzzy. The lone h in nih is a prefix, so hao
  // passes and ai does not. Differing counts or an input that cannot be split give false.
  const Case cases[] = {
      {"lvsi", 0, 4, {{"lu"}, {"si"}}, false},   // lv counts as lu
      {"lvsi", 0, 4, {{"lu"}, {"shi"}}, true},
      {"lvsi", 0, 4, {{"lu"}}, false},           // one character for two units
      {"lvsi", 0, 4, {}, false},
      {"lvsi", 0, 4, {{"lu"}, {}}, true},        // a character without readings
      {"nih", 0, 3, {{"ni"}, {"hao", "he"}}, false},
      {"nih", 0, 3, {{"ni"}, {"ai"}}, true},
      {"ib", 0, 2, {{"ni"}}, false},             // no split: cannot judge
      {"nihc", 2, 4, {{"hao"}}, false},          // a span inside the input
      {"nihc", 2, 4, {{"he"}}, true},
      {"nihc", 2, 99, {{"hao"}}, false},         // end beyond the input: up to its end
      {"nihc", 99, 100, {{"hao"}}, false},       // start beyond: empty span, no split
      {"nihc", 3, 1, {{"c"}}, false},            // start past end: to the end, lone c
      {"vsgo", 0, 4, {{"zhong"}, {"guo"}}, false},
      {"vsgo", 0, 4, {{"zong"}, {"guo"}}, true},
  };
  for (const auto& k : cases) {
    InputView v("double_pinyin_flypy", c, k.input);
    EXPECT_EQ(v.fuzzy(k.start, k.end, k.input, k.readings), k.fuzzy)
        << k.input << " " << k.start << ".." << k.end;
  }
}

}  // namespace
}  // namespace zavo::logic::shuangpin
