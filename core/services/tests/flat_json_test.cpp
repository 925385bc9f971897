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

std::string parse_error(const std::string& text) {
  json::Object out;
  std::string err = "untouched";
  EXPECT_FALSE(json::parse_flat_object(text, &out, &err)) << text;
  return err;
}

std::string nest(int depth) {
  return "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

}  // namespace

TEST(FlatJson, Quote) {
  EXPECT_EQ(json::quote(""), "\"\"");
  EXPECT_EQ(json::quote("\t\"\x01"), "\"\\t\\\"\\u0001\"");
  EXPECT_EQ(json::quote("a\\b/\n\r\x08\x1f"), "\"a\\\\b/\\n\\r\\u0008\\u001f\"");
  EXPECT_EQ(json::quote("混输模式"), "\"混输模式\"");
  EXPECT_EQ(json::quote(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(FlatJson, Number) {
  EXPECT_EQ(json::number(std::nan("")), "null");
  EXPECT_EQ(json::number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::number(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(json::number(0.1), "0.1");
  EXPECT_EQ(json::number(1e20), "1e+20");
  EXPECT_EQ(json::number(3), "3");
  EXPECT_EQ(json::number(-0.0), "-0");
  EXPECT_EQ(json::number(0.05), "0.05");
  EXPECT_EQ(json::number(1e-5), "1e-05");
  EXPECT_EQ(json::number(123456789012345678.0), "1.23456789012346e+17");
}

TEST(FlatJson, NumbersIgnoreTheLocale) {
  json::Object out;
  {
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
  EXPECT_TRUE(std::signbit(out[6].second.number));
  EXPECT_EQ(out[7].second.number, 0.5);
  EXPECT_EQ(out[8].second.number, 1e-3);
}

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
}

TEST(FlatJson, EmptyObject) {
  json::Object out;
  EXPECT_TRUE(json::parse_flat_object("{}", &out, nullptr));
  EXPECT_TRUE(json::parse_flat_object(" \t{ \n} \r", &out, nullptr));
  EXPECT_TRUE(out.empty());
}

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
  EXPECT_TRUE(json::parse_flat_object(nest(32), &out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].second.kind, 4);
  // deep input never recurses beyond the limit
  EXPECT_EQ(parse_error("{\"a\":" + std::string(100000, '[') + "}"), "嵌套太深");
}

TEST(FlatJson, SurrogatePairAndZeroEscape) {
  json::Object out;
  ASSERT_TRUE(json::parse_flat_object("{\"\\uD83D\\uDE00\":\"a\\u0000b\"}", &out, nullptr));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].first, "\xF0\x9F\x98\x80");
  EXPECT_EQ(out[0].second.text, std::string("a\0b", 3));
}

TEST(FlatJson, NullErrorPointerIsAllowed) {
  json::Object out;
  EXPECT_FALSE(json::parse_flat_object("nope", &out, nullptr));
}
