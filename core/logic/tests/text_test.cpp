/*
 * Pins the byte-level behaviour of the text helpers with literal inputs at the edges of their
 * ranges, then the replaceable clock and random sources and the defaults of a candidate. The
 * strict UTF-8 decoding and the looser lead-byte rule of rerank_text are tested apart, because the
 * same malformed bytes give different results in each. An installed clock or random source is
 * shared by the whole process, so a test that installs one removes it again with an empty
 * function.
 */
#include "core/logic/cand.h"
#include "core/logic/text.h"

#include <gtest/gtest.h>

namespace zavo::logic {
namespace {

TEST(Utf8, MalformedSequences) {
  EXPECT_EQ(utf8_len("\xC0\x80"), -1);          // overlong
  EXPECT_EQ(utf8_len("\xED\xA0\x80"), -1);      // surrogate
  EXPECT_EQ(utf8_len("\xF4\x90\x80\x80"), -1);  // above U+10FFFF
  EXPECT_EQ(utf8_len("\xE4\xB8"), -1);          // cut short
  EXPECT_EQ(utf8_len(""), 0);
  // One, three and four bytes make three code points.
  EXPECT_EQ(utf8_len("a中\xF0\x9F\x98\x80"), 3);
  EXPECT_TRUE(utf8_chars("a\xFF").empty());
  std::vector<uint32_t> cps;
  // The literal is split because b is a hex digit: "\xFFb" would be read as a single escape. The
  // 'a' decoded before the bad byte stays in cps.
  EXPECT_FALSE(utf8_decode("a\xFF" "b", cps));
  EXPECT_EQ(cps, std::vector<uint32_t>{'a'});
}

TEST(Utf8, SequenceLimits) {
  // The rows sit on both sides of each limit: C2 80 is U+0080, the least value that needs two
  // bytes, while C1 BF would be U+007F, which fits in one and is refused.
  struct Row {
    const char* bytes;
    int32_t len;
  } rows[] = {
      {"\xC2\x80", 1},          {"\xDF\xBF", 1},         {"\xE0\x80\x80", -1},  // overlong 3
      {"\xE0\xA0\x80", 1},      {"\xED\x9F\xBF", 1},     {"\xEE\x80\x80", 1},
      {"\xEF\xBF\xBF", 1},      {"\xF0\x80\x80\x80", -1}, {"\xF0\x90\x80\x80", 1},
      {"\xF4\x8F\xBF\xBF", 1},  {"\xF8\x88\x80\x80\x80", -1}, {"\x80", -1},
      {"\xC1\xBF", -1},         {"a\xC3", -1},           {"\xE4\xB8\x41", -1},
  };
  for (const auto& r : rows) EXPECT_EQ(utf8_len(r.bytes), r.len) << testing::PrintToString(r.bytes);
}

TEST(Utf8, EncodeRoundTrip) {
  for (uint32_t cp : {0x41u, 0x7FFu, 0x4E2Du, 0xFFFFu, 0x1F600u}) {
    std::vector<uint32_t> out;
    ASSERT_TRUE(utf8_decode(utf8_char(cp), out));
    EXPECT_EQ(out, std::vector<uint32_t>{cp});
  }
}

TEST(Utf8, HanRanges) {
  // The walk ends at the bad byte, so the second character is not reached, but the count so far is
  // kept.
  EXPECT_EQ(han_count("中\xFF文"), 1);
  EXPECT_FALSE(has_han_wide("\xFF中"));
  EXPECT_TRUE(has_han_wide(utf8_char(0x20000)));
  EXPECT_TRUE(has_han_wide(utf8_char(0xF900)));
  EXPECT_FALSE(has_han_wide(utf8_char(0x3000)));
  EXPECT_EQ(han_count(utf8_char(0x3400)), 1);
  // han_count covers two ranges only; is_han accepts both of these code points.
  EXPECT_EQ(han_count(utf8_char(0xF900) + utf8_char(0x20000)), 0);
  for (uint32_t cp : {0x3400u, 0x4DBFu, 0x4E00u, 0x9FFFu, 0xF900u, 0xFAFFu, 0x20000u, 0x2FA1Fu})
    EXPECT_TRUE(is_han(cp)) << std::hex << cp;
  for (uint32_t cp : {0x33FFu, 0x4DC0u, 0xA000u, 0xF8FFu, 0xFB00u, 0x1FFFFu, 0x2FA20u})
    EXPECT_FALSE(is_han(cp)) << std::hex << cp;
  EXPECT_TRUE(has_cjk3("中"));
  // U+3002 begins with E3, just below the lead bytes E4..E9.
  EXPECT_FALSE(has_cjk3("。"));
  EXPECT_TRUE(has_non_ascii("a中"));
  EXPECT_FALSE(is_lower_alpha(""));
  EXPECT_TRUE(is_lower_alpha("abc"));
}

TEST(Utf8, LastAndTail) {
  EXPECT_EQ(utf8_last("abc", 0), "");
  EXPECT_EQ(utf8_last("abc", 5), "abc");
  EXPECT_EQ(utf8_last("甲乙丙", 2), "乙丙");
  EXPECT_EQ(rerank_text::tail_chars("abc", 5), "abc");
  EXPECT_EQ(rerank_text::tail_chars("abc", 0), "");
  // Malformed text comes back whole here, where utf8_last would return an empty string.
  EXPECT_EQ(rerank_text::tail_chars("a\xFF", 1), "a\xFF");
}

TEST(RerankText, Characters) {
  using namespace rerank_text;
  // A stray continuation byte belongs to the character before it, so the length is 2; at the start
  // of a string it has no owner and the length is 0.
  EXPECT_EQ(char_len_at("a\x80" "b", 0), 2u);
  EXPECT_EQ(char_len_at("\x80", 0), 0u);
  EXPECT_EQ(char_len_at("a", 3), 0u);
  EXPECT_EQ(lua_chars("\x80" "ab"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(common_chars("中文x", "中文y"), 2);
  EXPECT_EQ(common_chars("", "abc"), 0);
  EXPECT_EQ(common_chars("中文", "中\xE6"), 1);  // cut-off character differs
  EXPECT_TRUE(is_w_or_p('a'));
  EXPECT_FALSE(is_w_or_p(' '));
  EXPECT_FALSE(is_w_or_p(0x80));
}

TEST(RerankText, MixedSpaces) {
  using rerank_text::mixed_spaces;
  EXPECT_EQ(mixed_spaces("中a中"), "中 a 中");
  EXPECT_EQ(mixed_spaces("中"), "中");
  EXPECT_EQ(mixed_spaces("ab"), "ab");
  EXPECT_EQ(mixed_spaces("中文"), "中文");
  EXPECT_EQ(mixed_spaces("中 a"), "中 a");
  EXPECT_EQ(mixed_spaces("用Mac电脑"), "用 Mac 电脑");
  EXPECT_EQ(mixed_spaces("a中"), "a 中");
  EXPECT_EQ(mixed_spaces("中1"), "中 1");
  EXPECT_EQ(mixed_spaces("中。a"), "中。a");  // U+3002 is no Chinese lead byte here
  EXPECT_EQ(mixed_spaces("中\xE4"), "中\xE4");  // cut-off character copied as it is
}

TEST(RerankText, NowHms) {
  // The digits depend on the local time zone, so only the lengths are compared.
  set_clock_source([] { return int64_t{1700000000}; });
  EXPECT_EQ(rerank_text::now_hms("%H:%M:%S").size(), 8u);
  EXPECT_EQ(rerank_text::now_hms("%Y-%m-%d %H:%M:%S").size(), 19u);
  // 19 + 1 + 10 + 1 = 31 characters, which fill the 32-byte buffer together with the terminator.
  EXPECT_EQ(rerank_text::now_hms("%Y-%m-%d %H:%M:%S %Y-%m-%d!").size(), 31u);
  EXPECT_EQ(rerank_text::now_hms("%Y-%m-%d %H:%M:%S %Y-%m-%d!!"), "");  // 32 bytes do not fit
  set_clock_source({});
}

TEST(Text, TrimQuoteReplace) {
  EXPECT_EQ(strip(" \ta b\n"), "a b");
  EXPECT_EQ(strip_spaces(" \ta b\n"), "ab");
  EXPECT_EQ(replace_all("nv lv", "v", "u"), "nu lu");
  EXPECT_EQ(replace_all("aa", "a", "aa"), "aaaa");
  EXPECT_TRUE(alpha_quote("Don't"));
  EXPECT_FALSE(lower_alpha_quote("Don't"));
  EXPECT_FALSE(alpha_quote(""));
  EXPECT_FALSE(lower_alpha_quote(""));
}

TEST(Clock, ReplaceableSources) {
  set_clock_source([] { return int64_t{1700000000}; });
  double before = now_ms();
  EXPECT_EQ(now_sec(), 1700000000);
  // now_ms reads the monotonic clock, so the fixed wall clock does not stop it.
  EXPECT_GE(now_ms(), before);
  set_clock_source({});
  EXPECT_GT(now_sec(), 1700000000);

  set_random_source([] { return 0.25; });
  EXPECT_EQ(random_unit(), 0.25);
  // Were the installed 0.25 used by random_u16, each draw would be equal. One repeat can happen by
  // chance, hence up to 16 tries.
  bool varied = false;
  uint16_t first = random_u16();
  for (int i = 0; i < 16 && !varied; ++i) varied = random_u16() != first;
  EXPECT_TRUE(varied);
  set_random_source({});
  double r = random_unit();
  EXPECT_GE(r, 0.0);
  EXPECT_LE(r, 1.0);
}

TEST(Cand, DefaultsAndMove) {
  Cand c;
  EXPECT_EQ(c.index, -1);
  EXPECT_FALSE(c.modified || c.pinned);
  c.text = "你好";
  Cand d = std::move(c);
  EXPECT_EQ(d.text, "你好");
}

}  // namespace
}  // namespace zavo::logic
