/*
 * Follows override values from the yaml files in the user directory to typed settings.
 * RuntimeOverrides::refresh merges the patch sections and raises the version when the merged
 * values differ, and snapshot hands out the result. OverlayConfigReader places such a snapshot in
 * front of a base reader, while get_json renders one value as JSON text. The fixture supplies the
 * clock, because refresh waits 500 ms between looks unless it is forced or told of a change.
 */
#include "core/logic/overrides.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/logic/tests/fakes.h"

namespace zavo::logic {
namespace {

namespace fs = std::filesystem;

class OverridesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads ms_ at each call, so a test moves time by changing that field.
    ov_.set_clock_ms([this] { return ms_; });
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.file(name), std::ios::binary | std::ios::trunc) << text;
  }
  std::string value(const std::string& key) {
    auto snap = ov_.snapshot();
    auto it = snap.values.find(key);
    // The marker tells a missing key from an override that is an empty string.
    return it == snap.values.end() ? "<none>" : it->second;
  }
  fakes::TempDir dir_;
  RuntimeOverrides ov_;
  int64_t ms_ = 1000;
};

TEST_F(OverridesTest, Precedence) {
  // The winning file depends on the key: for gen_k the settings file beats both others, while for
  // model_a the lumeric file beats settings.
  write("zavo_rank.yaml", "patch:\n  llm_rerank/gen_k: 3\n  llm_rerank/badge: r\n");
  write("zavo_settings.yaml", "patch:\n  llm_rerank/gen_k: 5\n  lumeric/model_a: s\n");
  write("zavo_lumeric.yaml", "patch:\n  lumeric/model_a: l\n  llm_rerank/gen_k: 9\n");
  EXPECT_EQ(ov_.refresh(dir_.path(), false), 1u);
  EXPECT_EQ(value("llm_rerank/gen_k"), "5");
  EXPECT_EQ(value("llm_rerank/badge"), "r");
  EXPECT_EQ(value("lumeric/model_a"), "l");
}

TEST_F(OverridesTest, VersionMovesOnlyWithValues) {
  write("zavo_settings.yaml", "patch:\n  a: 1\n");
  uint64_t v = ov_.refresh(dir_.path(), false);
  // Same values in a rewritten file: parsed again, same version.
  write("zavo_settings.yaml", "patch:\n  a: 1   # same\n");
  EXPECT_EQ(ov_.refresh(dir_.path(), true), v);
  write("zavo_settings.yaml", "patch:\n  a: 2\n");
  // Within 500 ms nothing is looked at...
  ms_ += 499;
  EXPECT_EQ(ov_.refresh(dir_.path(), false), v);
  EXPECT_EQ(value("a"), "1");
  // ...unless the core announced a change.
  RuntimeOverrides::notify_changed();
  EXPECT_EQ(ov_.refresh(dir_.path(), false), v + 1);
  EXPECT_EQ(value("a"), "2");
  write("zavo_settings.yaml", "patch:\n  a: 3\n");
  // Counted from the last look, the one after the notification; exactly 500 ms is already enough.
  ms_ += 500;
  EXPECT_EQ(ov_.refresh(dir_.path(), false), v + 2);

  // An empty directory drops the values once.
  EXPECT_EQ(ov_.refresh("", false), v + 3);
  EXPECT_TRUE(ov_.snapshot().values.empty());
  EXPECT_EQ(ov_.refresh("", true), v + 3);

  // Versions start again from 0 after a reset, so they can be compared only between resets.
  ov_.reset();
  EXPECT_EQ(ov_.snapshot().version, 0u);
  EXPECT_EQ(ov_.refresh(dir_.path(), false), 1u);
  EXPECT_EQ(value("a"), "3");
}

TEST(PatchYaml, OnlyPlainScalars) {
  // Only "key: scalar" lines directly under patch: are taken. Nested maps, list items, block text
  // and flow values are skipped, and "after:" ends the section, so the indented "late" is left out
  // too. A # inside quotes is kept but starts a comment in bare text, and the last of two equal
  // keys wins.
  auto m = RuntimeOverrides::parse_patch_yaml(
      "# head\n"
      "other:\n"
      "  x: 1\n"
      "patch:\n"
      "  plain: 5\r\n"
      "  nested:\n"
      "    inner: 1\n"
      "  - item\n"
      "  block: |\n"
      "    text: here\n"
      "  flow: [1, 2]\n"
      "  map: {a: 1}\n"
      "  quoted: 'a # b'\n"
      "  bare: a # b\n"
      "  \"q key\" : \"v\"\n"
      "  url: http://x/y\n"
      "  tail: z\n"
      "  tail: last\n"
      "after: 1\n"
      "  late: 2\n");
  OverrideMap want{{"plain", "5"},       {"quoted", "a # b"}, {"bare", "a"},
                   {"q key", "v"},       {"url", "http://x/y"}, {"tail", "last"}};
  EXPECT_EQ(m, want);
  // Lines indented with tabs are not read as entries.
  EXPECT_TRUE(RuntimeOverrides::parse_patch_yaml("patch:\n\ta: 1\n\tb: 2\n").empty());
  EXPECT_TRUE(RuntimeOverrides::parse_patch_yaml("").empty());
  EXPECT_EQ(RuntimeOverrides::parse_patch_yaml("patch:\n  k: v").at("k"), "v");
}

TEST(Overlay, ReadsOverridesFirst) {
  fakes::MapConfig base;
  base.bools["b"] = false;
  base.ints["i"] = 7;
  base.doubles["d"] = 0.5;
  base.strings["s"] = "base";
  base.lists["l"] = {"x"};
  // "12.0" is whole and reads as 12, while "12.5" and 3000000000, which exceeds 32 bits, give no
  // integer. Booleans are trimmed and ignore case. The empty "s" replaces the base text, but the
  // list comes from the base despite its override.
  RuntimeOverrides::Snapshot snap{1, {{"b", "  Yes "}, {"m", "maybe"}, {"i", "12.0"},
                                      {"j", "12.5"}, {"d", "1e3"}, {"s", ""}, {"l", "no"},
                                      {"big", "3000000000"}}};
  OverlayConfigReader r(base, snap);
  EXPECT_EQ(r.get_bool("b"), true);
  EXPECT_EQ(r.get_bool("m"), std::nullopt);
  EXPECT_EQ(r.get_int("i"), 12);
  EXPECT_EQ(r.get_int("j"), std::nullopt);
  EXPECT_EQ(r.get_int("big"), std::nullopt);
  EXPECT_EQ(r.get_double("d"), 1000.0);
  EXPECT_EQ(r.get_string("s"), "");
  EXPECT_EQ(r.get_list("l"), std::vector<std::string>{"x"});
  EXPECT_EQ(r.get_int("missing"), std::nullopt);
}

TEST(Overlay, NumbersParse) {
  EXPECT_EQ(parse_double_val(" 2.5 "), 2.5);
  // Hexadecimal is accepted, but trailing characters and words for non-finite numbers are not.
  EXPECT_EQ(parse_double_val("0x10"), 16.0);
  EXPECT_EQ(parse_double_val("2.5x"), std::nullopt);
  EXPECT_EQ(parse_double_val("inf"), std::nullopt);
  EXPECT_EQ(parse_double_val("nan"), std::nullopt);
  EXPECT_EQ(parse_double_val("  "), std::nullopt);
}

TEST_F(OverridesTest, NumbersIgnoreLocale) {
  write("zavo_settings.yaml", "patch:\n  d: 2.5\n  dot: .5\n");
  fakes::CommaLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale available";
  EXPECT_EQ(parse_double_val("2.5"), 2.5);
  EXPECT_EQ(parse_double_val("2,5"), std::nullopt);
  // This call also loads the file, which the snapshot below relies on, since the test never calls
  // refresh itself.
  EXPECT_EQ(ov_.get_json(dir_.path(), "dot", false), "0.5");
  fakes::MapConfig base;
  OverlayConfigReader r(base, ov_.snapshot());
  EXPECT_EQ(r.get_double("d"), 2.5);
}

TEST_F(OverridesTest, GetJsonIsAlwaysValidJson) {
  write("zavo_settings.yaml",
        "patch:\n  n: 1.50\n  t: True\n  q: 'say \"hi\"'\n  hex: 0x10\n  plus: +5\n"
        "  dot: .5\n  ctl: \"a\x01\x7f\"\n  bad: \"\xff\"\n  tab: \"a\tb\"\n");
  auto j = [&](const char* k) { return ov_.get_json(dir_.path(), k, false).value_or("<none>"); };
  // A number that is already valid JSON keeps its text, trailing zero included. Forms JSON
  // forbids, such as 0x10, +5 and .5, are rewritten.
  EXPECT_EQ(j("n"), "1.50");
  EXPECT_EQ(j("t"), "true");
  EXPECT_EQ(j("q"), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(j("hex"), "16");
  EXPECT_EQ(j("plus"), "5");
  EXPECT_EQ(j("dot"), "0.5");
  EXPECT_EQ(j("ctl"), "\"a\\u0001\\u007f\"");
  // The lone 0xFF byte is not UTF-8, so U+FFFD takes its place.
  EXPECT_EQ(j("bad"), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(j("tab"), "\"a\\tb\"");
  EXPECT_EQ(j("missing"), "<none>");
}

}  // namespace
}  // namespace zavo::logic
