/*
 * Checks the small JSON layer from both sides: the writer that quotes strings and prints numbers,
 * and the parser that turns one flat object into an ordered list of key and value pairs. Several
 * tests send the writer's output back through the parser, so the two must agree on escapes, UTF-8
 * and number precision. A parsed value carries a kind, 0 for null, 1 for a boolean, 2 for a
 * number, 3 for a string and 4 for a nested array or object, next to the member that holds its
 * content. Failures are compared by their exact message.
 */
#include "core/services/json/flat_json.h"

#include "core/logic/tests/fakes.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace json = zavo::input::json;

namespace {

// Returns the message of a parse that must fail. The start value would show up in the comparison
// if the parser failed without giving a reason.
std::string parse_error(const std::string& text) {
  json::Object out;
  std::string err = "untouched";
  EXPECT_FALSE(json::parse_flat_object(text, &out, &err)) << text;
  return err;
}

// Puts the given number of brackets inside the object: nest(2) is {"a":[[]]}.
std::string nest(int depth) {
  return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace

TEST(FlatJson, Quote) {
  EXPECT_EQ(json::quote(""), "\"\"");
  EXPECT_EQ(json::quote("\t\"\x01"), "\"\\t\\\"\\u0001\"");
  EXPECT_EQ(json::quote("a\\b/\n\r\x08\x1f"), "\"a\\\\b/\\n\\r\\u0008\\u001f\"");
  EXPECT_EQ(json::quote("混输模式"), "\"混输模式\"");
  // The length is passed because a string built from the bare literal would end at the zero byte.
  EXPECT_EQ(json::quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

// Malformed UTF-8 (a stray lead byte, a surrogate, an overlong form, a cut-off sequence) never
// reaches the output: each such byte becomes U+FFFD, so what is written always parses.
TEST(FlatJson, QuoteReplacesMalformedUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  // Replacement goes byte by byte: the surrogate ED A0 80 gives three marks and the cut-off E6 B7
  // gives two. In C3 followed by a bracket only C3 is replaced, since the bracket is no
  // continuation byte. The literal is split before the final b because b is a hex digit and would
  // be read as part of \x80.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xC3(", r + "("},
      {"a\xED\xA0\x80" "b", "a" + r + r + r + "b"},
      {"\xC0\xAF", r + r},
      {"\xE6\xB7", r + r},
      {"\xFF词", r + "词"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    const std::string quoted = json::quote(c.in);
    EXPECT_EQ(quoted, "\"" + c.out + "\"") << c.in;
    json::Object out;
    // The same text serves as key and value, so one parse covers both places.
    ASSERT_TRUE(json::parse_flat_object("{" + quoted + ":" + quoted + "}", &out, nullptr));
    EXPECT_EQ(out[0].second.text, c.out);
  }
}

TEST(FlatJson, Number) {
  // JSON has no notation for NaN or infinity, hence null.
  EXPECT_EQ(json::number(std::nan("")), "null");
  EXPECT_EQ(json::number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::number(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::number(0.1), "0.1");
  EXPECT_EQ(json::number(1e20), "1e+20");
  EXPECT_EQ(json::number(3), "3");
  EXPECT_EQ(json::number(-0.0), "-0");
  EXPECT_EQ(json::number(0.05), "0.05");
  EXPECT_EQ(json::number(1e-5), "1e-05");
  // Doubles of this size lie 16 apart, so the literal is stored as 123456789012345680, and the
  // output shows the fewest digits that identify that double, filled up with a zero.
  EXPECT_EQ(json::number(123456789012345678.0), "123456789012345680");
  EXPECT_EQ(json::number(0.1 + 0.2), "0.30000000000000004");
}

// What is written reads back as the same double, the largest and smallest included.
TEST(FlatJson, NumbersRoundTrip) {
  // The last value is 2^53 + 1, which a double cannot hold; it is already 9007199254740992 when
  // the loop sees it, and that is the value that has to survive.
  const double cases[] = {1.7976931348623157e308, -1.7976931348623157e308, 4.9e-324,
                          2.2250738585072014e-308, 0.1 + 0.2, 1.0 / 3, 123456.789e-3, 9007199254740993.0};
  for (double v : cases) {
    const std::string text = json::number(v);
    json::Object out;
    ASSERT_TRUE(json::parse_flat_object("{\"v\":" + text + "}", &out, nullptr)) << text;
    EXPECT_EQ(out[0].second.number, v) << text;
    EXPECT_EQ(json::number(out[0].second.number), text);
  }
}

TEST(FlatJson, NumbersIgnoreTheLocale) {
  json::Object out;
  {
    // Under a decimal comma, locale-dependent functions would print 1,5 and stop reading 2.25
    // after the 2. The parse result is declared outside the block so that it can be examined after
    // this object is gone.
    zavo::logic::fakes::CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no locale with a decimal comma";
    EXPECT_EQ(json::number(1.5), "1.5");
    EXPECT_TRUE(json::parse_flat_object("{\"x\":2.25}", &out, nullptr));
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second.number, 2.25);
}

TEST(FlatJson, Dup) {
  char* p = json::dup(std::string("ab\0c", 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 4), std::string("ab\0c", 4));
  EXPECT_EQ(p[4], '\0');
  // The copy is released with free(), so dup has to allocate with malloc or a relative of it.
  std::free(p);
}

TEST(FlatJson, ParsesScalarsInOrderAndKeepsTheLastOfARepeatedKey) {
  json::Object out;
  std::string err = "untouched";
  ASSERT_TRUE(json::parse_flat_object(
      " {\"a\":1, \"b\" : \"x\\u00e9\" ,\"c\":true,\"d\":null,\"a\":2,\"e\":[1,{\"k\":[]}],"
      "\"f\":false,\"g\":-0,\"h\":0.5,\"i\":1E-3}\r\n",
      &out, &err));
  EXPECT_EQ(err, "untouched");
  // Ten members are written but a occurs twice, which leaves nine entries.
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[0].first, "a");
  EXPECT_EQ(out[0].second.kind, 2);
  EXPECT_EQ(out[0].second.number, 2);
  EXPECT_EQ(out[1].second.kind, 3);
  EXPECT_EQ(out[1].second.text, "x\xc3\xa9");
  EXPECT_EQ(out[2].second.kind, 1);
  EXPECT_TRUE(out[2].second.boolean);
  EXPECT_EQ(out[3].second.kind, 0);
  EXPECT_EQ(out[4].first, "e");
  EXPECT_EQ(out[4].second.kind, 4);
  EXPECT_EQ(out[5].second.kind, 1);
  EXPECT_FALSE(out[5].second.boolean);
  // The sign bit is tested because -0 compares equal to 0.
  EXPECT_TRUE(std::signbit(out[6].second.number));
  EXPECT_EQ(out[7].second.number, 0.5);
  EXPECT_EQ(out[8].second.number, 1e-3);
}

// Numbers too large for a double become infinite with their sign and numbers too small become 0;
// neither is a parse error. Member d gets there without an exponent, by 400 zeros after the point.
TEST(FlatJson, NumbersOutOfRange) {
  json::Object out;
  ASSERT_TRUE(json::parse_flat_object(
      "{\"a\":1e400,\"b\":-1e400,\"c\":1e-400,\"d\":0." + std::string(400, '0') + "1}", &out,
      nullptr));
  EXPECT_EQ(out[0].second.number, HUGE_VAL);
  EXPECT_EQ(out[1].second.number, -HUGE_VAL);
  EXPECT_EQ(out[2].second.number, 0);
  EXPECT_EQ(out[3].second.number, 0);
}

TEST(FlatJson, RepeatedKeyKeepsFirstPosition) {
  json::Object out;
  ASSERT_TRUE(json::parse_flat_object("{\"a\":1,\"a\":2,\"b\":3}", &out, nullptr));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, "a");
  EXPECT_EQ(out[0].second.number, 2);
  EXPECT_EQ(out[1].first, "b");
  EXPECT_EQ(out[1].second.number, 3);

  // Many members with repeats in between: every key once, at its first place, with its last value.
  std::string text = "{";
  const int n = 20000;
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Every seventh key is repeated with -1, and k0 once more with -2, so k0 occurs three times and
  // its third value must win.
  for (int i = 0; i < n; i += 7) text += "\"k" + std::to_string(i) + "\":-1,";
  text += "\"k0\":-2}";
  ASSERT_TRUE(json::parse_flat_object(text, &out, nullptr));
  // The list still held a and b from the parse above; a size of exactly n shows that old content
  // does not remain.
  ASSERT_EQ(out.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(out[i].first, "k" + std::to_string(i));
    EXPECT_EQ(out[i].second.number, i == 0 ? -2 : i % 7 == 0 ? -1 : i);
  }
}

TEST(FlatJson, EmptyObject) {
  json::Object out;
  EXPECT_TRUE(json::parse_flat_object("{}", &out, nullptr));
  EXPECT_TRUE(json::parse_flat_object(" \t{ \n} \r", &out, nullptr));
  EXPECT_TRUE(out.empty());
}

// The message depends on where reading stops. In 01 the number ends after the 0, so the 1 is
// reported as a missing comma or brace, and truex fails the same way after true. A byte order mark
// counts as text before the object.
TEST(FlatJson, Errors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "需要一个 JSON 对象"},
      {"\xEF\xBB\xBF{}", "需要一个 JSON 对象"},
      {"[1]", "需要一个 JSON 对象"},
      {"{} x", "对象后面还有多余内容"},
      {"{\"a\":1,}", "需要字符串"},
      {"{a:1}", "需要字符串"},
      {"{\"a\" 1}", "需要冒号"},
      {"{\"a\":1 \"b\":2}", "需要逗号或右花括号"},
      {"{\"a\":}", "值的格式不对"},
      {"{\"a\":", "缺少值"},
      {"{\"a\":[1,]}", "值的格式不对"},
      {"{\"a\":[1}", "需要逗号或结束括号"},
      {"{\"a\":[", "括号没有结束"},
      {"{\"a\":{\"k\" 1}}", "需要冒号"},
      {"{\"a\":\"x", "字符串没有结束"},
      {"{\"a\":\"x\\", "字符串没有结束"},
      {"{\"a\":\"x\ty\"}", "字符串里有控制字符"},
      {"{\"a\":\"\\x\"}", "未知转义"},
      {"{\"a\":\"\\u12\"}", "\\u 转义不完整"},
      {"{\"a\":\"\\uD83D\"}", "代理对不完整"},
      {"{\"a\":\"\\uDE00\"}", "代理对不完整"},
      {"{\"a\":\"\\uD83D\\n\"}", "代理对不完整"},
      {"{\"a\":\"\\uD83D\\u0041\"}", "代理对不完整"},
      {"{\"a\":-}", "值的格式不对"},
      {"{\"a\":1.}", "数字格式不对"},
      {"{\"a\":1e}", "数字格式不对"},
      {"{\"a\":1e+}", "数字格式不对"},
      {"{\"a\":01}", "需要逗号或右花括号"},
      {"{\"a\":truex}", "需要逗号或右花括号"},
      {"{\"a\":+5}", "值的格式不对"},
      {"{\"a\":.5}", "值的格式不对"},
      {nest(33), "嵌套太深"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(FlatJson, DepthLimit) {
  json::Object out;
  // Thirty-two levels are the most that pass; the error table has the refusal of 33.
  EXPECT_TRUE(json::parse_flat_object(nest(32), &out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second.kind, 4);
  // deep input never recurses beyond the limit
  EXPECT_EQ(parse_error("{\"a\":" + std::string(100000, '[') + "}"), "嵌套太深");
}

TEST(FlatJson, SurrogatePairAndZeroEscape) {
  json::Object out;
  // The pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8.
  // Keys are unescaped like values, and an escaped zero stays inside the text.
  ASSERT_TRUE(json::parse_flat_object("{\"\\uD83D\\uDE00\":\"a\\u0000b\"}", &out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, "\xF0\x9F\x98\x80");
  EXPECT_EQ(out[0].second.text, std::string("a\0b", 3));
}

TEST(FlatJson, NullErrorPointerIsAllowed) {
  json::Object out;
  EXPECT_FALSE(json::parse_flat_object("nope", &out, nullptr));
}
