/*
 * Checks the spelling algebra that turns pinyin syllables into typed codes, using small rule lists
 * and then a real scheme. The helper run() feeds rules and syllables to apply_algebra() and
 * indexes the result by code, so a case can ask which codes exist and which syllables each one
 * stands for. The syllable list itself and the UTF-8 decoding in widen() are tested alongside.
 */
#include "core/logic/shuangpin/algebra.h"

#include <gtest/gtest.h>

#include <map>

#include "core/logic/shuangpin/schemes.h"

namespace zavo::logic::shuangpin {
namespace {

using Forms = std::map<std::string, std::vector<std::string>>;

Forms run(std::vector<const char*> rules, const std::vector<std::string>& syls) {
  Forms out;
  // A code returned twice would keep only its last syllables here, so merging has to happen inside
  // apply_algebra().
  for (auto& [code, s] : apply_algebra(rules.data(), rules.size(), syls)) out[code] = s;
  return out;
}

TEST(Syllables, ListIsComplete) {
  const auto& s = syllables();
  ASSERT_EQ(s.size(), 416u);
  EXPECT_EQ(s.front(), "a");
  EXPECT_EQ(s.back(), "zuo");
  for (const char* want : {"biang", "cei", "den", "fiao", "lo", "nue", "nve", "lve", "zhei"})
    EXPECT_NE(std::find(s.begin(), s.end(), want), s.end()) << want;
  EXPECT_EQ(std::find(s.begin(), s.end(), "lue"), s.end());
  EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
}

TEST(Algebra, BadRulesAreSkipped) {
  const std::vector<std::string> syls = {"a", "ai", "an", "ba"};
  const Forms plain = run({"xform/^b/p/"}, syls);
  // In order: an unknown kind, a missing field, xlit sides of unequal length, an unclosed group,
  // an empty kind, an empty rule and a bare kind. The valid rule at the end shows that the rules
  // after a bad one still run.
  const Forms noisy = run({"foo/a/b/", "xform/a/", "xlit/ab/c/", "xform/(/x/", "/a/b/", "",
                           "xform", "xform/^b/p/"},
                          syls);
  EXPECT_EQ(noisy, plain);
  EXPECT_EQ(plain.count("pa"), 1u);
}

TEST(Algebra, RuleKinds) {
  const std::vector<std::string> syls = {"a", "ai", "an", "ju", "jv"};
  {
    const Forms f = run({"erase/^a$/"}, syls);
    EXPECT_EQ(f.count("a"), 0u);
    EXPECT_EQ(f.count("ai"), 1u);
    EXPECT_EQ(f.count("an"), 1u);
  }
  {
    // An empty result keeps the form.
    const Forms f = run({"xform/^a$//"}, syls);
    EXPECT_EQ(f.count("a"), 1u);
  }
  {
    const Forms f = run({"derive/^([jqxy])u$/$1v/"}, {"ju"});
    EXPECT_EQ(f.at("ju"), std::vector<std::string>{"ju"});
    EXPECT_EQ(f.at("jv"), std::vector<std::string>{"ju"});
  }
  {
    // Two forms landing on one merge their syllables in list order, once each.
    const Forms f = run({"xform/^j[uv]$/X/"}, syls);
    EXPECT_EQ(f.at("X"), (std::vector<std::string>{"ju", "jv"}));
    EXPECT_EQ(f.count("ju"), 0u);
  }
  {
    // xlit works letter by letter, so ba becomes bA although it holds only one of the two letters,
    // and the old form is gone.
    const Forms f = run({"xlit/ai/AI/"}, {"ai", "ba"});
    EXPECT_EQ(f.count("AI"), 1u);
    EXPECT_EQ(f.count("bA"), 1u);
    EXPECT_EQ(f.count("ai"), 0u);
  }
  {
    // Group templates, the whole match and a literal dollar.
    const Forms f = run({"xform/^(b)(a)$/$2$1$&$$/"}, {"ba"});
    // $2$1 gives ab, $& gives ba and $$ gives one dollar sign.
    EXPECT_EQ(f.count("abba$"), 1u);
  }
  {
    // Text before and after the match; two digits after a dollar name one group.
    const Forms f = run({"xform/h/[$`|$']/", "xform/^(z)(h)/$12/"}, {"zhi"});
    // The match h has z before it and i after it, so it becomes [z|i]. The second rule then finds
    // no leading zh and changes nothing.
    EXPECT_EQ(f.count("z[z|i]i"), 1u);
    // $12 means group 12, which does not exist and expands to nothing, so zh disappears and i is
    // left.
    const Forms g = run({"xform/^(z)(h)/$12/"}, {"zhi"});
    EXPECT_EQ(g.count("i"), 1u);
  }
}

TEST(Algebra, FlypyFormsOfZeroInitialAndLo) {
  const auto* def = scheme_by_id("flypy");
  ASSERT_NE(def, nullptr);
  Forms f;
  for (auto& [code, s] : apply_algebra(def->algebra, def->algebra_count, syllables())) f[code] = s;
  EXPECT_EQ(f.at("ou"), std::vector<std::string>{"ou"});
  EXPECT_EQ(f.at("oz"), std::vector<std::string>{"ou"});
  EXPECT_EQ(f.at("lo"), (std::vector<std::string>{"lo", "luo"}));
}

TEST(Widen, DecodesUpToThreeBytes) {
  EXPECT_EQ(widen("Ⓠ"), std::wstring(1, wchar_t(0x24C6)));
  // A four-byte character gives one question mark per byte, as does the cut-off sequence below.
  EXPECT_EQ(widen("\xF0\x9F\x98\x80"), L"????");
  EXPECT_EQ(widen("a\xE4\xB8"), L"a??");
  EXPECT_EQ(widen(""), L"");
}

}  // namespace
}  // namespace zavo::logic::shuangpin
