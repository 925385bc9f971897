/*
 * Checks how JSON text handed out by a C-style core becomes typed records, and that the text is
 * given back. lumericCall takes an answer function, which fills a char* and returns a status, and
 * a free function; FakeCore supplies both and tracks the strings still out. A refusal, missing
 * text or a failed decode comes back as an empty optional, whereas LumericModel::decode called
 * directly throws DecodeError. The builders model(), preset() and selection() give valid JSON that
 * the tests then alter.
 */
#include "settings/models/lumeric_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace zavo::settings::models {
namespace {
using nlohmann::json;

// A core stand-in that hands out copies of `text` and counts the frees.
struct FakeCore {
  int frees = 0;
  // Strings handed out and not yet freed. An entry left at the end is a leak, and a free that
  // finds no entry is a foreign or repeated one.
  std::unordered_set<char*> live;
  std::function<void(char*)> freeFn() {
    // Captures this, so the FakeCore has to outlive the functions it gives out.
    return [this](char* s) {
      ++frees;
      EXPECT_EQ(live.erase(s), 1u) << "freed a string it never returned, or twice";
      std::free(s);
    };
  }
  std::function<int32_t(char**)> answer(int32_t status, const char* text) {
    return [this, status, text](char** out) {
      // The caller must pass in a null pointer; otherwise a core that returns no text would leave
      // a stale value to be read or freed.
      EXPECT_EQ(*out, nullptr);
      // strdup allocates with malloc, which matches std::free in freeFn().
      if (text) {
        *out = strdup(text);
        live.insert(*out);
      }
      return status;
    };
  }
};

// A record that can be downloaded as it stands, so a test that changes one field knows what caused
// the refusal. model_path is a surplus key and must not disturb decoding.
json model(const std::string& id = "Zavo-Lumeric-Base-q8") {
  return {{"id", id},
          {"title", "Zavo-Lumeric-Base"},
          {"note", "推荐"},
          {"role", "generalist"},
          {"available", false},
          {"owned", true},
          {"file", "base.gguf"},
          {"vocab", "base.vocab.txt"},
          {"repo", std::string(kHubAccount) + "/lumeric-base"},
          {"revision", std::string(40, 'a')},
          {"sha256", std::string(64, '0')},
          {"size", 1000},
          {"vocab_remote", "vocab.txt"},
          {"vocab_sha256", std::string(64, 'f')},
          {"vocab_size", 100},
          {"model_path", "ignored"}};
}

json preset(const std::string& id = "general") {
  return {{"id", id}, {"name", "通用"}, {"title", "通用组合"}, {"a", "x"}, {"b", "y"}, {"weight_a", 0.5}};
}

// Leaves out status, which is optional, but keeps id_single and model_single as empty strings: for
// model_single, a missing key or null fails the document.
json selection() {
  return {{"enabled", true},   {"id_a", "x"},        {"id_b", "y"},      {"weight_a", 0.3},
          {"model_a", "/m/x"}, {"model_b", "/m/y"},  {"mode", "fused"},  {"id_single", ""},
          {"model_single", ""}, {"schedule", "par"}, {"preset", "general"}, {"load", {}}};
}

// The answer function keeps a bare pointer into text, which holds because lumericCall finishes
// before this function returns.
template <class R>
std::optional<R> decodeText(FakeCore& core, int32_t status, const std::string& text) {
  return lumericCall<R>(core.answer(status, text.c_str()), core.freeFn());
}

TEST(LumericCallTest, EveryStringFreedOnceOnEveryPath) {
  // frees follows from whether text was handed out, not from success: a refusal with text still
  // owes one free, and a success without text owes none.
  struct Case {
    const char* name;
    int32_t status;
    const char* text;
    bool decodes;
    int frees;
  } cases[] = {
      {"sound", 0, nullptr, true, 1},
      {"refused with text", 6, "{\"error\":\"x\"}", false, 1},
      {"success without text", 0, nullptr, false, 0},
      {"not json", 0, "not json", false, 1},
      {"bad utf-8", 0, "{\"enabled\":\xff}", false, 1},
  };
  // Declared outside the loop so that the pointer taken from it stays valid. The null in the
  // "sound" row is replaced by this text.
  const std::string sound = selection().dump();
  for (const auto& c : cases) {
    FakeCore core;
    const char* text = std::string(c.name) == "sound" ? sound.c_str() : c.text;
    auto r = lumericCall<LumericSelection>(core.answer(c.status, text), core.freeFn());
    EXPECT_EQ(r.has_value(), c.decodes) << c.name;
    EXPECT_EQ(core.frees, c.frees) << c.name;
    EXPECT_TRUE(core.live.empty()) << c.name;
  }
}

TEST(LumericRecordsTest, SelectionAndStatusEdges) {
  FakeCore core;
  auto s = decodeText<LumericSelection>(core, 0, selection().dump());
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->status);
  EXPECT_DOUBLE_EQ(s->weight_a, 0.3);

  json j = selection();
  j["status"] = {{"state", "ready"}};
  s = decodeText<LumericSelection>(core, 0, j.dump());
  ASSERT_TRUE(s && s->status);
  // A status needs no more than its state; the other parts stay empty.
  EXPECT_FALSE(s->status->planned || s->status->loaded || s->status->error);

  j["status"] = {{"state", "ready"}, {"enabled", true}, {"weight_a", 3},
                 {"loaded", {{"mode", "single"}, {"model", "/m/x"}, {"threads_each", 2}}}};
  s = decodeText<LumericSelection>(core, 0, j.dump());
  ASSERT_TRUE(s && s->status && s->status->loaded);
  // In single mode there is no second model, so model_b may be missing.
  EXPECT_FALSE(s->status->loaded->model_b);

  // Integral weight reads as a double; a number for a boolean fails the document.
  j = selection();
  j["weight_a"] = 1;
  s = decodeText<LumericSelection>(core, 0, j.dump());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->weight_a, 1.0);
  // The four cases are a number for a boolean, null for a required string, a status without its
  // state, and a loaded part without its model. Even the nested ones fail the whole selection.
  for (auto bad : {json{{"enabled", 1}}, json{{"model_single", nullptr}}, json{{"status", {{"planned", "fused"}}}},
                   json{{"status", {{"state", "ready"}, {"loaded", {{"mode", "single"}}}}}}}) {
    json broken = selection();
    // Each case overwrites top-level keys of a fresh copy, so the cases do not add up.
    for (auto& [k, v] : bad.items()) broken[k] = v;
    EXPECT_FALSE(decodeText<LumericSelection>(core, 0, broken.dump())) << broken.dump();
  }
  json noSingle = selection();
  noSingle.erase("model_single");
  EXPECT_FALSE(decodeText<LumericSelection>(core, 0, noSingle.dump()));
  EXPECT_TRUE(core.live.empty());
}

TEST(LumericRecordsTest, LibraryFailsWhole) {
  FakeCore core;
  json lib = {{"dir", "/u/lumeric"}, {"models", {model()}}, {"presets", {preset(), preset("b")}},
              {"capabilities", {"fused"}}};
  auto l = decodeText<LumericLibrary>(core, 0, lib.dump());
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->error);
  EXPECT_EQ(l->models.size(), 1u);
  // A library can carry an error message and still decode; the message is data for the caller, not
  // a decoding failure.
  lib["error"] = "库文件损坏";
  l = decodeText<LumericLibrary>(core, 0, lib.dump());
  ASSERT_TRUE(l && l->error);
  EXPECT_EQ(*l->error, "库文件损坏");

  // One preset without a name discards the whole library, including the two presets that are
  // sound.
  json nameless = preset("c");
  nameless.erase("name");
  lib["presets"].push_back(nameless);
  EXPECT_FALSE(decodeText<LumericLibrary>(core, 0, lib.dump()));
  // Empty lists and an empty dir are valid, and capabilities may be left out.
  EXPECT_TRUE(decodeText<LumericLibrary>(
      core, 0, json{{"dir", ""}, {"models", json::array()}, {"presets", json::array()}}.dump()));
}

TEST(LumericRecordsTest, PresetEqualityIsExact) {
  LumericPreset a = LumericPreset::decode(preset());
  LumericPreset b = a;
  // Equality has no tolerance: a difference of 0.0000001 already makes two presets unequal.
  b.weight_a = 0.5000001;
  EXPECT_NE(a, b);
  LumericPreset z1 = a, z2 = a;
  // 0.0 and -0.0 compare equal although their bits differ, so their hashes must agree, or a hash
  // container could hold two equal presets.
  z1.weight_a = 0.0;
  z2.weight_a = -0.0;
  EXPECT_EQ(std::hash<LumericPreset>{}(z1), std::hash<LumericPreset>{}(z2));
}

TEST(LumericModelTest, SizesAreWholeNumbersWithin64Bits) {
  // What counts is the value, not the notation: 1e10 is whole and accepted, 10.5 is not.
  // 18446744073709551615 is 2^64 - 1, beyond the signed maximum of 9223372036854775807, and a
  // number inside a string is refused.
  struct Case {
    json size;
    std::optional<int64_t> want;
  } cases[] = {
      {1000, 1000},
      {1e10, 10000000000},  // the core writes large sizes in exponent form
      {10.5, std::nullopt},
      {json::parse("18446744073709551615"), std::nullopt},
      {json::parse("1e30"), std::nullopt},
      {"100", std::nullopt},
  };
  for (const auto& c : cases) {
    json j = model();
    j["size"] = c.size;
    std::optional<LumericModel> m;
    // Only DecodeError is turned into an empty result; another exception type would escape and
    // fail the test.
    try {
      m = LumericModel::decode(j);
    } catch (const DecodeError&) {
    }
    ASSERT_EQ(m.has_value(), c.want.has_value()) << c.size.dump();
    if (m) EXPECT_EQ(m->size, *c.want);
  }
  json j = model();
  j.erase("vocab_size");
  EXPECT_THROW(LumericModel::decode(j), DecodeError);
  j = model();
  // For this optional field null means the same as a missing key, unlike for the required fields.
  j["picker_title"] = nullptr;
  EXPECT_FALSE(LumericModel::decode(j).picker_title);
}

TEST(LumericModelTest, Titles) {
  // Without a picker title, the rows expect the part after the last dash, unless nothing follows
  // it: "Zavo-Lumeric-Base" gives "Base", but "Zavo-UER-" stays whole. With one, the short title
  // is its text before the bracket. The picker note is the bracketed text if the bracket is closed
  // after it opens; otherwise the note is used, itself cut at a full-width bracket.
  struct Case {
    const char* title;
    std::optional<std::string> picker;
    const char* note;
    const char* shortTitle;
    const char* pickerTitle;
    const char* pickerNote;
  } cases[] = {
      {"Zavo-Lumeric-Base", {}, "推荐", "Base", "Base（推荐）", "推荐"},
      {"Zavo-Lumeric-Base", {}, "", "Base", "Zavo-Lumeric-Base", ""},
      {"Zavo-Lumeric-", {}, "x", "Zavo-Lumeric-", "Zavo-Lumeric-", "x"},
      {"Zavo-UER", {}, "", "UER", "Zavo-UER", ""},
      {"Zavo-UER-", {}, "", "Zavo-UER-", "Zavo-UER-", ""},
      {"Zavo-Lumeric-Base", std::string("Base (fast)"), "", "Base", "Base (fast)", "fast"},
      {"Mini", std::string("Mini (fast"), "轻量（小）", "Mini", "Mini (fast", "轻量"},
      {"Mini", std::string("a) b("), "n", "a) b", "a) b(", "n"},
      {"  Plain  ", {}, "", "Plain", "  Plain  ", ""},
      {"Same", std::string("Same (x)"), "", "Same", "Same (x)", "x"},
  };
  for (const auto& c : cases) {
    json j = model();
    j["title"] = c.title;
    if (c.picker) j["picker_title"] = *c.picker;
    j["note"] = c.note;
    LumericModel m = LumericModel::decode(j);
    EXPECT_EQ(m.shortTitle(), c.shortTitle) << c.title;
    EXPECT_EQ(m.pickerTitle(), c.pickerTitle) << c.title;
    EXPECT_EQ(m.pickerNote(), c.pickerNote) << c.title;
  }
}

TEST(LumericModelTest, CanDownloadLimits) {
  // The upper limits are inclusive: 10000000000 passes and one more fails, likewise 10000000 for
  // the vocabulary. Zero is refused for both. Names may begin with a dash but not a dot and may
  // hold no slash or newline; the repository must be a single name under kHubAccount, and digests
  // must be lower-case.
  struct Case {
    const char* key;
    json value;
    bool ok;
  } cases[] = {
      {"size", 10000000000LL, true},   {"size", 10000000001LL, false}, {"size", 0, false},
      {"vocab_size", 10000000, true},  {"vocab_size", 10000001, false}, {"vocab_size", 0, false},
      {"id", ".hidden", false},        {"file", "a/b.gguf", false},     {"vocab_remote", "", false},
      {"repo", "other/x", false},      {"repo", std::string(kHubAccount) + "/a/b", false},
      {"revision", std::string(39, 'a'), false}, {"sha256", std::string(64, 'A'), false},
      {"vocab", "v\n", false},         {"id", "-ok.1_", true},
  };
  EXPECT_TRUE(LumericModel::decode(model()).canDownload());
  for (const auto& c : cases) {
    json j = model();
    j[c.key] = c.value;
    // These values still decode without an exception, so such a model can be listed even though
    // canDownload() refuses it.
    EXPECT_EQ(LumericModel::decode(j).canDownload(), c.ok) << c.key << " " << c.value.dump();
  }
  LumericModel a = LumericModel::decode(model()), b = a;
  // Ownership counts towards equality, so a change in that flag alone makes two records differ.
  b.owned = !a.owned;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zavo::settings::models
