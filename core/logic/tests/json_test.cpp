/*
 * Pins JValue as a builder of JSON text: set and push shape a value in place and return a
 * reference to the stored child, and encode writes the result. The tests fix the less obvious
 * rules, such as null meaning deletion, empty containers encoding as [], and number text that
 * matches printf's %.6g whatever the locale.
 */
#include "core/logic/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

TEST(JValue, ObjectMembersInKeyOrder) {
  JValue o;
  o.set("b", 1);
  o.set("a", "x");
  o.set("c", true);
  o.set("\xE4", 0);  // bytes above 0x7F sort after ASCII; a malformed one is written as U+FFFD
  EXPECT_EQ(o.encode(), "{\"a\":\"x\",\"b\":1,\"c\":true,\"\xEF\xBF\xBD\":0}");
  // Replaces the value under an existing key, so the size stays 4.
  o.set("b", 2);
  EXPECT_EQ(o.size(), 4u);
  EXPECT_EQ(o.get("b")->as_int(), 2);
}

TEST(JValue, NullSetDeletesAndCannotBeWritten) {
  JValue o;
  o.set("a", 1);
  o.set("b", 2);
  // The returned reference stands for the deleted member. It ignores assignment, set and push, so
  // chained calls on it cannot bring "a" back.
  JValue& gone = o.set("a", JValue());
  EXPECT_EQ(o.get("a"), nullptr);
  EXPECT_TRUE(gone.is_null());
  gone = JValue(5);
  gone.set("x", 1);
  gone.push(1);
  EXPECT_TRUE(gone.is_null());
  EXPECT_TRUE(JValue().set("k", JValue()).is_null());
  o.set("missing", JValue());
  EXPECT_EQ(o.encode(), "{\"b\":2}");

  JValue s("text");
  // Even a set that stores nothing turns the string into an object.
  s.set("z", JValue());
  EXPECT_EQ(s.kind(), JValue::Kind::object);
  EXPECT_EQ(s.encode(), "[]");
}

TEST(JValue, PushReplacesNonArray) {
  JValue o;
  o.set("a", 1);
  o.push("x").push(2);  // the new element turns into an array too
  EXPECT_EQ(o.encode(), "[[2]]");
  EXPECT_EQ(JValue::array().encode(), "[]");
  EXPECT_EQ(JValue::object().encode(), "[]");
  EXPECT_EQ(JValue("s").size(), 0u);
  EXPECT_EQ(o.get("a"), nullptr);
}

TEST(JValue, Numbers) {
  // Six significant digits are kept, so 0.1 + 0.2 prints as 0.3. JSON has no NaN or infinity,
  // hence null.
  struct Row {
    double d;
    const char* out;
  } rows[] = {{2.5, "2.5"},          {1e-7, "1e-07"},      {0.1 + 0.2, "0.3"},
              {1234567.0, "1.23457e+06"}, {100000, "100000"}, {1000000, "1e+06"},
              {NAN, "null"},         {INFINITY, "null"},   {-0.5, "-0.5"}};
  for (const auto& r : rows) EXPECT_EQ(JValue(r.d).encode(), r.out) << r.out;
  // This is -(2^53 + 1), which a double cannot hold; the exact digits show that integers do not
  // pass through one.
  EXPECT_EQ(JValue(int64_t{-9007199254740993}).encode(), "-9007199254740993");
}

TEST(JValue, NumbersMatchPrintfG6) {
  // The fixed seed makes a failure repeatable. The listed values sit at edges: 999999.5, for one,
  // rounds up to 1e+06 and so switches notation.
  std::mt19937_64 rng(11);
  std::vector<double> values{0.0, -0.0, 1e-5, 123456, 999999.5, 0.000123456, 1e21, -1e-300,
                             4.9e-324, 1.7976931348623157e308, 0.1, 9.999995};
  for (int i = 0; i < 2000; ++i) {
    double mant = std::uniform_real_distribution<double>(-10, 10)(rng);
    // Exponents from -100 to 99 exercise both plain and scientific notation.
    values.push_back(std::ldexp(mant, static_cast<int>(rng() % 200) - 100));
  }
  char buf[64];
  for (double d : values) {
    std::snprintf(buf, sizeof buf, "%.6g", d);  // the test runs in the C locale
    ASSERT_EQ(JValue(d).encode(), buf) << d;
  }
}

TEST(JValue, NumbersIgnoreLocale) {
  fakes::CommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale available";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 2.5);
  ASSERT_STREQ(buf, "2,5");  // the locale is really in force
  EXPECT_EQ(JValue(2.5).encode(), "2.5");
  EXPECT_EQ(JValue(1e-7).encode(), "1e-07");
}

TEST(JValue, Escaping) {
  EXPECT_EQ(JValue(std::string("\t\"\x01中\\/\n\r\x7F\b")).encode(),
            "\"\\t\\\"\\u0001中\\\\/\\n\\r\\u007f\\u0008\"");
  std::string key = "k\"";
  JValue o;
  o.set(key, JValue());
  o.set(key, 1);
  EXPECT_EQ(o.encode(), "{\"k\\\"\":1}");
}

TEST(JValue, CopyIsDeepMoveEmpties) {
  JValue a;
  a.set("list", JValue::array()).push(1);
  JValue b = a;
  // If copies shared storage, this push would show up in a as well.
  b.get("list")->push(2);
  EXPECT_EQ(a.encode(), "{\"list\":[1]}");
  EXPECT_EQ(b.encode(), "{\"list\":[1,2]}");
  JValue c = std::move(b);
  EXPECT_TRUE(b.is_null());
  EXPECT_EQ(c.size(), 1u);
}

}  // namespace
}  // namespace zavo::logic
