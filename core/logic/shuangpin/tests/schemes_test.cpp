/*
 * Checks the double-pinyin schemes from their rule tables up to the conversion of typed keys into
 * full pinyin. The first tests pin down the raw definitions in kSchemes, and the next ones the
 * entries that Scheme::get() offers, each pairing a two-key code with its syllables. Expected
 * layouts are written as tables with one column per scheme and compared with what the entries
 * really contain. The last tests use the entries through key_prefix(), split(), lookup() and
 * to_full(), which handle complete codes and lone keys.
 */
#include "core/logic/shuangpin/schemes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace zavo::logic::shuangpin {
namespace {

// One index selects both the id here and the column in the tables below, so the order must be the
// same in each of them.
const char* const kIds[kSchemeCount] = {"flypy", "natural", "mspy", "sogou",
                                        "abc",   "ziguang", "jiajia"};

TEST(Schemes, RowsAndRuleCounts) {
  // The semicolon flag says whether that key belongs to the scheme's alphabet. The numbers are the
  // rule counts, the codes in the built scheme, and the letters in the closing xlit rule.
  struct Row {
    const char* id;
    const char* name;
    bool semicolon;
    size_t algebra, preedit, entries, xlit_letters;
  };
  const Row rows[] = {
      {"flypy", "小鹤双拼", false, 30, 37, 424, 24},
      {"natural", "自然码双拼", false, 30, 37, 424, 24},
      {"mspy", "微软双拼", true, 32, 38, 435, 24},
      {"sogou", "搜狗双拼", true, 31, 38, 429, 24},
      {"abc", "智能 ABC 双拼", false, 27, 37, 414, 24},
      {"ziguang", "紫光双拼", true, 28, 36, 418, 23},
      {"jiajia", "拼音加加双拼", false, 30, 39, 429, 24},
  };
  const std::string alpha_a = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA`";
  // Differs from alpha_a only by the semicolon before the backtick.
  const std::string alpha_b = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA;`";
  for (size_t i = 0; i < kSchemeCount; ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    const SchemeDef& def = kSchemes[i];
    EXPECT_STREQ(def.id, r.id);
    EXPECT_STREQ(def.name, r.name);
    EXPECT_EQ(def.alphabet, r.semicolon ? alpha_b : alpha_a);
    EXPECT_EQ(def.algebra_count, r.algebra);
    EXPECT_EQ(def.preedit_count, r.preedit);
    EXPECT_STREQ(def.algebra[0], "erase/^xx$/");
    // The last algebra rule maps placeholders to keys, letter for letter.
    std::string last = def.algebra[def.algebra_count - 1];
    // A fatal check, since substr(5) below relies on the five bytes of this prefix being there.
    ASSERT_EQ(last.rfind("xlit/", 0), 0u);
    std::vector<std::string> fields;
    std::stringstream ss(last.substr(5));
    // getline yields no empty field after the closing slash, so a well-formed rule gives exactly
    // two.
    for (std::string f; std::getline(ss, f, '/');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].size(), r.xlit_letters);
    EXPECT_EQ(fields[0].size(), r.xlit_letters * 3);  // circled capitals, three bytes each
    // Compares addresses: the lookup has to return the table row itself.
    EXPECT_EQ(scheme_by_id(r.id), &def);

    const Scheme* s = Scheme::get(r.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->def, &def);
    EXPECT_EQ(s->semicolon, r.semicolon);
    EXPECT_EQ(s->entries.size(), r.entries);
    // Strictly ascending order also proves that no code occurs twice.
    for (size_t e = 1; e < s->entries.size(); ++e)
      EXPECT_LT(s->entries[e - 1].code, s->entries[e].code);
  }
}

TEST(Schemes, RulesKeepTheirBytes) {
  // The doubled backslash is C++ escaping; the rule itself holds one.
  EXPECT_STREQ(kSchemes[0].preedit[4], "xform/(\\w)g/$1eng/");
  EXPECT_STREQ(kSchemes[0].preedit[36], "xform/(?<=[A-Z])\\s(?=[A-Z])//");
  EXPECT_STREQ(kSchemes[0].preedit[0], "xform/(^|[ '])aa/$1a/");
  // The replacement letters take four bytes each in UTF-8 and have to come through unchanged.
  EXPECT_STREQ(kSchemes[6].preedit[1], "xform/([bpmnljqxy])l/$1𝐼𝑁/");
}

TEST(Schemes, UnknownIds) {
  // Ids are matched with case. A schema name such as double_pinyin is not an id either, although
  // active_scheme() maps it to one.
  EXPECT_EQ(scheme_by_id("Flypy"), nullptr);
  EXPECT_EQ(scheme_by_id(""), nullptr);
  EXPECT_EQ(Scheme::get(""), nullptr);
  EXPECT_EQ(Scheme::get("double_pinyin"), nullptr);
}

TEST(Schemes, GetSharesOneSchemeAcrossThreads) {
  const Scheme* seen[4] = {};
  std::vector<std::thread> ts;
  // The index is captured by value because the loop goes on changing it. Each thread writes its
  // own element, so the array needs no lock.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { seen[i] = Scheme::get("natural"); });
  // Joining first makes the threads' writes visible to the comparison below.
  for (auto& t : ts) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(Scheme::get("natural"), seen[0]);
}

// The finals each second key reaches, from syllables that have an initial.
TEST(Schemes, FinalsPerSecondKeyMatchTheLayouts) {
  // A dash means that the key ends no code of a syllable with an initial, and a spaced slash
  // separates several finals on one key.
  struct KeyRow {
    char key;
    const char* finals[kSchemeCount];
  };
  const KeyRow table[] = {
      {';', {"–", "–", "ing", "ing", "–", "ing", "–"}},
      {'a', {"a", "a", "a", "a", "a", "a", "a"}},
      {'b', {"in", "ou", "ou", "ou", "ou", "iao", "ia / ua"}},
      {'c', {"ao", "iao", "iao", "iao", "in / uai", "–", "uan"}},
      {'d', {"ai", "iang / uang", "iang / uang", "iang / uang", "ia / ua", "ie", "ao"}},
      {'e', {"e", "e", "e", "e", "e", "e", "e"}},
      {'f', {"en", "en", "en", "en", "en", "ian", "an"}},
      {'g', {"eng", "eng", "eng", "eng", "eng", "iang / uang", "ang"}},
      {'h', {"ang", "ang", "ang", "ang", "ang", "ong / iong", "iang / uang"}},
      {'i', {"i", "i", "i", "i", "i", "i", "i"}},
      {'j', {"an", "an", "an", "an", "an", "iu", "ian"}},
      {'k', {"ing / uai", "ao", "ao", "ao", "ao", "ei", "iao"}},
      {'l', {"iang / uang", "ai", "ai", "ai", "ai", "uan", "in"}},
      {'m', {"ian", "ian", "ian", "ian", "ue / ui / ve", "un", "ie"}},
      {'n', {"iao", "in", "in", "in", "un", "ue / ui / ve", "iu"}},
      {'o', {"o / uo", "o / uo", "o / uo", "o / uo", "o / uo", "o / uo", "o / uo"}},
      {'p', {"ie", "un", "un", "un", "uan", "ai", "ou"}},
      {'q', {"iu", "iu", "iu", "iu", "ei", "ao", "ing"}},
      {'r', {"uan", "uan", "uan", "uan", "iu", "an", "en"}},
      {'s', {"ong / iong", "ong / iong", "ong / iong", "ong / iong", "ong / iong", "ang", "ai"}},
      {'t', {"ue / ve", "ue / ve", "ue / ve", "ue / ve", "iang / uang", "eng", "eng"}},
      {'u', {"u", "u", "u", "u", "u", "u", "u"}},
      {'v', {"u / v / ui", "u / v / ui", "ue / ui / ve", "ui", "v", "u / v", "u / v / ui"}},
      {'w', {"ei", "ia / ua", "ia / ua", "ia / ua", "ian", "en", "ei"}},
      {'x', {"ia / ua", "ie", "ie", "ie", "ie", "ia / ua", "ue / ve / uai"}},
      {'y', {"un", "ing / uai", "u / v / uai", "u / v / uai", "ing", "in / uai", "ong / iong"}},
      {'z', {"ou", "ei", "ei", "ei", "iao", "ou", "un"}},
  };
  // The two-letter initials must come first: with z ahead of zh, zhong would leave hong instead of
  // ong.
  static const char* const kInitials[] = {"zh", "ch", "sh", "b", "p", "m", "f", "d",
                                          "t",  "n",  "l",  "g", "k", "h", "j", "q",
                                          "x",  "r",  "z",  "c", "s", "y", "w"};
  auto final_of = [](const std::string& syl) -> std::string {
    for (const char* ini : kInitials) {
      std::string_view i = ini;
      // The size test demands something after the initial. A syllable that starts with a vowel,
      // such as ang, matches no initial and gives an empty final.
      if (syl.size() > i.size() && syl.compare(0, i.size(), i) == 0) return syl.substr(i.size());
    }
    return {};
  };
  for (size_t s = 0; s < kSchemeCount; ++s) {
    const Scheme* scheme = Scheme::get(kIds[s]);
    ASSERT_NE(scheme, nullptr);
    std::map<char, std::set<std::string>> got;
    for (const auto& e : scheme->entries)
      for (const auto& syl : e.syllables) {
        std::string fin = final_of(syl);
        // The set folds repeats, so bang and zhang add ang once under the same key. Syllables
        // without an initial are left to the zero-initial table further down.
        if (!fin.empty()) got[e.code[1]].insert(fin);
      }
    for (const auto& row : table) {
      std::set<std::string> want;
      std::string_view cell = row.finals[s];
      // For "ia / ua" the separator is found at 2, ia is stored and the cell moves on by 5 to ua.
      // The next search finds none, so the rest is stored and the cell is emptied. A dash skips
      // the loop and leaves the set empty.
      while (cell != "–" && !cell.empty()) {
        size_t cut = cell.find(" / ");
        want.emplace(cell.substr(0, cut));
        cell = cut == std::string_view::npos ? std::string_view() : cell.substr(cut + 3);
      }
      // operator[] creates an empty set for a key that was never seen, which equals the set of a
      // dash.
      EXPECT_EQ(got[row.key], want) << kIds[s] << " second key " << row.key;
    }
  }
}

TEST(Schemes, InitialKeysAndZeroInitialCodes) {
  // Key of zh, ch, sh per scheme.
  const char* zcs[kSchemeCount] = {"viu", "viu", "viu", "viu", "aev", "uai", "vui"};
  // The strings are read by position: aev for abc means a for zh, e for ch and v for sh.
  for (size_t s = 0; s < kSchemeCount; ++s) {
    const Scheme* scheme = Scheme::get(kIds[s]);
    const char* retro[3] = {"zh", "ch", "sh"};
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(scheme->key_prefix(zcs[s][k]), retro[k]) << kIds[s] << " " << retro[k];
  }
  // Holds the codes of a syllable that has no initial, joined by a comma and a space in the order
  // of the scheme's entries.
  struct ZeroRow {
    const char* syllable;
    const char* codes[kSchemeCount];
  };
  const ZeroRow zero[] = {
      {"a", {"aa", "aa", "aa, oa", "aa, oa", "oa", "oa", "aa, oa"}},
      {"ai", {"ad, ai", "ai, al", "al, ol", "al, ol", "ol", "op", "as, os"}},
      {"an", {"aj, an", "aj, an", "aj, oj", "aj, oj", "oj", "or", "af, of"}},
      {"ang", {"ah", "ah", "ah, oh", "ah, oh", "oh", "os", "ag, og"}},
      {"ao", {"ac, ao", "ak, ao", "ak, ok", "ak, ok", "ok", "oq", "ad, od"}},
      {"e", {"ee", "ee", "ee, oe", "ee, oe", "oe", "oe", "ee, oe"}},
      {"ei", {"ei, ew", "ei, ez", "ez, oz", "ez, oz", "oq", "ok", "ew, ow"}},
      {"en", {"ef, en", "ef, en", "ef, of", "ef, of", "of", "ow", "er, or"}},
      {"eng", {"eg", "eg", "eg, og", "eg, og", "og", "ot", "et, ot"}},
      {"er", {"er", "er", "er, or", "er, or", "or", "oj", "eq, oq"}},
      {"o", {"oo", "oo", "oo", "oo", "oo", "oo", "oo"}},
      {"ou", {"ou, oz", "ob, ou", "ob, ou", "ob, ou", "ob", "oz", "op, ou"}},
  };
  for (size_t s = 0; s < kSchemeCount; ++s) {
    const Scheme* scheme = Scheme::get(kIds[s]);
    for (const auto& row : zero) {
      std::string have;
      // The entries ascend by code, so the joined text is alphabetical. For a in mspy it collects
      // aa and then oa.
      for (const auto& e : scheme->entries)
        if (std::find(e.syllables.begin(), e.syllables.end(), row.syllable) != e.syllables.end())
          have += (have.empty() ? "" : ", ") + e.code;
      EXPECT_EQ(have, row.codes[s]) << kIds[s] << " " << row.syllable;
    }
  }
}

TEST(Schemes, OnlyLoAndNveShareACode) {
  // The codes on which nve and nue meet, joined by spaces. Only mspy has two, because its v key
  // carries that final as well as t.
  const char* nve[kSchemeCount] = {"nt", "nt", "nt nv", "nt", "nm", "nn", "nx"};
  for (size_t s = 0; s < kSchemeCount; ++s) {
    const Scheme* scheme = Scheme::get(kIds[s]);
    std::string shared;
    for (const auto& e : scheme->entries) {
      if (e.syllables.size() < 2) continue;
      if (e.code == "lo") {
        // The order matters: to_full() turns lo into luo and nt into nve, the first syllable of
        // each pair.
        EXPECT_EQ(e.syllables, (std::vector<std::string>{"luo", "lo"})) << kIds[s];
        continue;
      }
      EXPECT_EQ(e.syllables, (std::vector<std::string>{"nve", "nue"})) << kIds[s] << " " << e.code;
      shared += (shared.empty() ? "" : " ") + e.code;
    }
    EXPECT_EQ(shared, nve[s]) << kIds[s];
  }
}

TEST(Schemes, KeyPrefixes) {
  const Scheme* flypy = Scheme::get("flypy");
  EXPECT_EQ(flypy->key_prefix('v'), "zh");
  EXPECT_EQ(flypy->key_prefix('b'), "b");
  // The flypy codes that start with a stand for syllables that start with a, so the key is its own
  // prefix.
  EXPECT_EQ(flypy->key_prefix('a'), "a");
  EXPECT_EQ(flypy->key_prefix(';'), "");
  // Bytes beyond ASCII must be answered with an empty prefix as well.
  EXPECT_EQ(flypy->key_prefix(0x80), "");
  EXPECT_EQ(flypy->key_prefix(0xFF), "");
  // In natural the codes under o are ob, oo and ou, for o and ou, so the prefix o holds for each
  // of them.
  EXPECT_EQ(Scheme::get("natural")->key_prefix('o'), "o");
  // Here o also leads syllables with other first letters. In mspy oa is a and oe is e, so no
  // common prefix exists.
  for (const char* id : {"mspy", "sogou", "abc", "ziguang", "jiajia"})
    EXPECT_EQ(Scheme::get(id)->key_prefix('o'), "") << id;
  for (const char* id : {"mspy", "sogou", "ziguang"})
    EXPECT_EQ(Scheme::get(id)->key_prefix(';'), "") << id;
  // abc has no code that starts with i or u, and ziguang none that starts with e or v.
  EXPECT_EQ(Scheme::get("abc")->key_prefix('i'), "");
  EXPECT_EQ(Scheme::get("abc")->key_prefix('u'), "");
  EXPECT_EQ(Scheme::get("ziguang")->key_prefix('e'), "");
  EXPECT_EQ(Scheme::get("ziguang")->key_prefix('v'), "");
}

// Every key of every scheme: zh, ch, sh keys, the keys that lead no code or codes
// of several initials (empty), and all other letters as their own prefix.
TEST(Schemes, PrefixOfEveryKey) {
  struct Row {
    const char* zh_ch_sh;
    const char* empty;  // keys with an empty prefix besides ';'
  };
  const Row rows[kSchemeCount] = {
      {"viu", ""}, {"viu", ""}, {"viu", "o"}, {"viu", "o"}, {"aev", "oiu"}, {"uai", "oev"},
      {"vui", "o"},
  };
  const char* retro[3] = {"zh", "ch", "sh"};
  for (size_t s = 0; s < kSchemeCount; ++s) {
    const Scheme* scheme = Scheme::get(kIds[s]);
    const std::string_view zcs = rows[s].zh_ch_sh, empty = rows[s].empty;
    // Covers the whole ASCII range, so control characters, digits, capitals and the semicolon are
    // checked to give an empty prefix.
    for (int k = 0; k < 128; ++k) {
      const auto c = static_cast<char>(k);
      std::string want;
      if (c >= 'a' && c <= 'z' && empty.find(c) == std::string_view::npos) {
        // The position in the three-letter string selects the initial: for ziguang's uai, a is at
        // 1 and means ch.
        const size_t r = zcs.find(c);
        want = r == std::string_view::npos ? std::string(1, c) : retro[r];
      }
      EXPECT_EQ(scheme->key_prefix(static_cast<unsigned char>(k)), want)
          << kIds[s] << " key " << k;
    }
  }
}

TEST(Schemes, SplitUnits) {
  const Scheme* flypy = Scheme::get("flypy");
  auto units = flypy->split("nihc");
  ASSERT_TRUE(units);
  // Fatal, because the elements are indexed right after it.
  ASSERT_EQ(units->size(), 2u);
  // Begin and end are byte offsets into the typed text, with end one past the unit's last key.
  EXPECT_EQ((*units)[0].begin, 0u);
  EXPECT_EQ((*units)[0].end, 2u);
  EXPECT_EQ((*units)[0].syllables, std::vector<std::string>{"ni"});
  EXPECT_EQ((*units)[1].begin, 2u);
  EXPECT_EQ((*units)[1].end, 4u);
  EXPECT_EQ((*units)[1].syllables, std::vector<std::string>{"hao"});
  EXPECT_TRUE((*units)[1].prefix.empty());
  auto lone = flypy->split("ni'h");
  ASSERT_TRUE(lone);
  ASSERT_EQ(lone->size(), 2u);
  // The apostrophe at offset 2 belongs to no unit, so the lone h begins at 3.
  EXPECT_EQ((*lone)[1].begin, 3u);
  EXPECT_EQ((*lone)[1].end, 4u);
  // A unit carries either syllables or a prefix: the lone key has only the prefix, and the full
  // pair above only syllables.
  EXPECT_TRUE((*lone)[1].syllables.empty());
  EXPECT_EQ((*lone)[1].prefix, "h");
  EXPECT_EQ(*flypy->lookup("lo"), (std::vector<std::string>{"luo", "lo"}));
  EXPECT_EQ(flypy->lookup("ib"), nullptr);
}

TEST(Schemes, FullForms) {
  struct Case {
    const char* id;
    const char* keys;
    const char* full;  // null: none
  };
  // An apostrophe is a hard break: n'ihc is a lone n, then ih for chang, then a lone c. Without it
  // the keys would pair up from the left. One bad key or a lone key without a prefix, such as o in
  // mspy, voids the whole result. A space does so too, although keys() in InputView accepts it.
  // The same keys ui give zhi in ziguang and shi in mspy.
  const Case cases[] = {
      {"flypy", "nihc", "ni'hao"},   {"flypy", "vsgo", "zhong'guo"}, {"flypy", "lo", "luo"},
      {"flypy", "nt", "nve"},        {"flypy", "nih", "ni'h"},       {"flypy", "ni'h", "ni'h"},
      {"flypy", "v", "zh"},          {"flypy", "n'ihc", "n'chang'c"}, {"flypy", "ib", nullptr},
      {"flypy", "ni1", nullptr},     {"flypy", "Ni", nullptr},       {"flypy", "ni hc", nullptr},
      {"flypy", "'", nullptr},       {"flypy", "''", nullptr},       {"flypy", "", nullptr},
      {"flypy", "ni\xE4", nullptr},  {"mspy", "d;", "ding"},         {"mspy", "o", nullptr},
      {"mspy", "oa", "a"},           {"mspy", "aa", "a"},            {"abc", "i", nullptr},
      {"ziguang", "ui", "zhi"},      {"mspy", "ui", "shi"},          {"flypy", ";", nullptr},
  };
  for (const auto& c : cases) {
    auto full = Scheme::get(c.id)->to_full(c.keys);
    if (c.full == nullptr)
      EXPECT_FALSE(full) << c.id << " " << c.keys << " -> " << full.value_or("");
    else
      EXPECT_EQ(full.value_or("<none>"), c.full) << c.id << " " << c.keys;
  }
}

}  // namespace
}  // namespace zavo::logic::shuangpin
