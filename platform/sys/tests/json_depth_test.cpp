/*
 * Checks the nesting limit on both sides of its edge, first through the depth counter alone and
 * then through the parser that refuses text beyond it.
 */
#include "platform/sys/json_depth.h"

#include <gtest/gtest.h>

namespace zavo::platform {
namespace {

TEST(JsonDepth, CountsBracketsOutsideStrings) {
  // 64 levels is the deepest text accepted, so 65 is the smallest that must fail.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string edge = std::string(64, '[') + std::string(64, ']');
  struct Row {
    std::string text;
    bool within;
  };
  const Row rows[] = {
      {edge, true},
      {deep, false},
      {R"({"a":")" + std::string(500, '[') + R"("})", true},  // brackets in a string
      {R"(["\")" + std::string(500, '{') + R"("])", true},    // after an escaped quote
      {R"(["\\")" + std::string(65, '{'), false},             // an escaped backslash ends nothing
      {std::string(100, ']') + edge, true},                   // stray closers
      {"", true},
  };
  for (const auto& row : rows) EXPECT_EQ(json_depth_within(row.text), row.within) << row.text.substr(0, 40);

  // With false as second argument a refusal comes back as a discarded value; by default it throws.
  EXPECT_TRUE(parse_outside_json(deep, false).is_discarded());
  EXPECT_THROW(parse_outside_json(deep), nlohmann::json::parse_error);
  // The outermost array holds one element, the next array.
  EXPECT_EQ(parse_outside_json(edge).size(), 1u);
  EXPECT_EQ(parse_outside_json(R"({"a":[1,{"b":2}]})")["a"][1]["b"], 2);
}

}  // namespace
}  // namespace zavo::platform
