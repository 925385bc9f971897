/*
 * Checks the two sources of a candidate's readings: the pinyin in its comment and a reverse lookup
 * in a dictionary. Both are expected to give toneless lowercase syllables with ü written as u, or
 * no result at all when a part cannot be read. The lookup tests fill a fake host whose map is
 * keyed by dictionary name, a bar and the text.
 */
#include "core/logic/shuangpin/readings.h"

#include <gtest/gtest.h>

#include "core/logic/shared.h"
#include "core/logic/tests/fakes.h"

namespace zavo::logic::shuangpin {
namespace {

TEST(CommentSyllables, Cases) {
  struct Case {
    const char* comment;
    std::optional<Readings> want;
  };
  const Readings nihao = {{"ni"}, {"hao"}};
  // Tone marks, case and full-width brackets are dropped, and spaces or apostrophes separate
  // syllables. One unknown character rejects the whole comment, and a comment with only separators
  // gives no value rather than an empty list.
  const Case cases[] = {
      {"nǐ hǎo", nihao},
      {"［nǐ hǎo］", nihao},
      {"NI'HAO", nihao},
      {"lǜ", Readings{{"lu"}}},
      {"lv", Readings{{"lu"}}},
      {"lüe", Readings{{"lue"}}},
      {"lüè", std::nullopt},  // two marked vowels form one unknown run
      {"", std::nullopt},
      {"ni3 hao3", std::nullopt},
      {"你好", std::nullopt},
      {"ni-hao", std::nullopt},
      {" ' ", std::nullopt},
      {"［］", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(comment_syllables(c.comment), c.want) << c.comment;
}

// Counts the lookups, so the limit on them shows.
struct CountingHost : fakes::FakeHost {
  std::optional<std::string> reverse_lookup(const std::string& dictionary,
                                            const std::string& text) override {
    ++lookups;
    return FakeHost::reverse_lookup(dictionary, text);
  }
  int lookups = 0;
};

class ReverseTest : public ::testing::Test {
 protected:
  CountingHost host;
};

TEST_F(ReverseTest, Readings) {
  // The tone digit is removed but the duplicate stays, so two equal readings are expected.
  host.reverse["zavo|好"] = "hao hao4";
  host.reverse["zavo|绿"] = "LV";
  host.reverse["zavo|空"] = "";
  // Nothing is left once the digit and the comma are gone, which counts as no reading, the same as
  // an empty entry.
  host.reverse["zavo|点"] = "4 ,";
  EXPECT_EQ(reverse_readings(host, "zavo", "好"), (std::vector<std::string>{"hao", "hao"}));
  EXPECT_EQ(reverse_readings(host, "zavo", "绿"), std::vector<std::string>{"lu"});
  EXPECT_EQ(reverse_readings(host, "zavo", "空"), std::nullopt);
  EXPECT_EQ(reverse_readings(host, "zavo", "点"), std::nullopt);
  EXPECT_EQ(reverse_readings(host, "other", "好"), std::nullopt);
}

TEST_F(ReverseTest, SyllablesOfTexts) {
  const std::string twelve = "一二三四五六七八九十百千";
  // The thirteenth character gets a reading too, so its refusal below can come only from the
  // length limit.
  for (const auto& ch : rerank_text::lua_chars(twelve + "万")) host.reverse["zavo|" + ch] = "yi";
  host.reverse["zavo|你"] = "ni";
  auto r = reverse_syllables(host, "zavo", twelve);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 12u);
  // Reset here because the successful call above has already made lookups.
  host.lookups = 0;
  EXPECT_EQ(reverse_syllables(host, "zavo", twelve + "万"), std::nullopt);
  EXPECT_LE(host.lookups, 12);
  // The a has no entry, and one character without readings rejects the whole text.
  EXPECT_EQ(reverse_syllables(host, "zavo", "你a"), std::nullopt);
  EXPECT_EQ(reverse_syllables(host, "zavo", ""), std::nullopt);
  EXPECT_EQ(reverse_syllables(host, "zavo", "你"), Readings{{"ni"}});
}

TEST_F(ReverseTest, RecordedDictionaryOrZavo) {
  host.reverse["zavo|好"] = "hao";
  host.reverse["luna|好"] = "hao3";
  host.reverse["luna|你"] = "ni";
  // shared() outlives this test, so the dictionary name is put back at the end; the EXPECT checks
  // in between do not return early.
  const std::string saved = shared().dictionary;
  shared().dictionary.clear();
  EXPECT_EQ(reading_dictionary(), "zavo");
  // The dictionary zavo has no entry for 你, so success below shows that the recorded name is used.
  EXPECT_EQ(reverse_syllables(host, "你好"), std::nullopt);
  shared().dictionary = "luna";
  EXPECT_EQ(reverse_syllables(host, "你好"), (Readings{{"ni"}, {"hao"}}));
  EXPECT_EQ(reverse_readings(host, "好"), std::vector<std::string>{"hao"});
  shared().dictionary = saved;
}

}  // namespace
}  // namespace zavo::logic::shuangpin
