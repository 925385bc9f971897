/*
 * Checks how a SnapshotData becomes the ZavoSnapshot handed across the C API, how two states are
 * compared, and how caret offsets are converted. The snapshot tests build from plain data, inspect
 * raw pointers and release the result last, since its strings and candidate array lie in the same
 * block. The comparison test edits one baseline and expects a bit mask.
 */
#include "core/api/snapshot.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/api/rime_core.h"

namespace zavo::input {
namespace {

// The second candidate leaves comment and label unset, so both the present and the null form of
// the optional strings get exercised.
SnapshotData two_candidates() {
  SnapshotData d;
  d.preedit = "ni hao";
  d.candidates.push_back({"你好", std::string("nǐ hǎo"), std::string("1"), 3});
  d.candidates.push_back({"你", std::nullopt, std::nullopt, 0});
  d.highlighted = 1;
  d.schema_id = "zavo_test";
  d.schema_name = "测试";
  return d;
}

TEST(Snapshot, OneBlockWithEveryStringPackedInOrder) {
  SnapshotData d = two_candidates();
  d.commit_text = "好";
  d.raw_input = "nihao";
  size_t strings = 0;
  for (const char* t : {"好", "ni hao", "你好", "nǐ hǎo", "1", "你", "zavo_test", "测试", "nihao"})
    strings += std::strlen(t) + 1;
  // Header 136, two candidates of 32 bytes, then nine strings with their terminators (56 bytes):
  // 256 in all. Unset optionals add nothing, not even a terminator.
  EXPECT_EQ(snapshot_size(d), 136 + 2 * 32 + strings);

  ZavoSnapshot* s = build_snapshot(d, 7, 5);
  ASSERT_NE(s, nullptr);
  const char* block = reinterpret_cast<const char*>(s);
  const char* end = block + snapshot_size(d);
  EXPECT_EQ(s->struct_size, 136u);
  EXPECT_EQ(s->serial, 7u);
  EXPECT_EQ(s->changed, 5u);
  // Fatal on mismatch, because the lines below index both candidates.
  ASSERT_EQ(s->candidate_count, 2u);
  EXPECT_EQ(reinterpret_cast<const char*>(s->candidates), block + 136);
  EXPECT_STREQ(s->commit_text, "好");
  EXPECT_EQ(s->commit_text, block + 136 + 64);  // strings start after the array
  EXPECT_STREQ(s->candidates[0].comment, "nǐ hǎo");
  EXPECT_EQ(s->candidates[0].flags, 3u);
  EXPECT_EQ(s->candidates[1].comment, nullptr);
  EXPECT_EQ(s->candidates[1].label, nullptr);
  EXPECT_EQ(s->highlighted, 1);
  EXPECT_STREQ(s->raw_input, "nihao");
  EXPECT_EQ(s->raw_input + std::strlen(s->raw_input) + 1, end);  // raw input is last
  for (const char* p : {s->preedit, s->schema_id, s->schema_name, s->candidates[1].text})
    EXPECT_TRUE(p > block && p < end);
  zavo_snapshot_release(s);
}

TEST(Snapshot, NoCandidatesMeansNullArrayAndNoHighlight) {
  // Unset plain strings come out as "", while unset optional ones come out as null; callers can
  // tell the two apart.
  SnapshotData d;
  d.highlighted = 3;  // whatever librime said
  ZavoSnapshot* s = build_snapshot(d, 1, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->candidates, nullptr);
  EXPECT_EQ(s->candidate_count, 0u);
  EXPECT_EQ(s->highlighted, -1);
  EXPECT_STREQ(s->preedit, "");
  EXPECT_STREQ(s->schema_id, "");
  EXPECT_EQ(s->commit_text, nullptr);
  EXPECT_EQ(s->raw_input, nullptr);
  zavo_snapshot_release(s);
}

TEST(Snapshot, ChangeBits) {
  const SnapshotData base = two_candidates();
  // Copies just the fields two_candidates() sets; the rest keep their defaults. A field added
  // there must be added here too, or the unchanged case may stop giving 0.
  auto copy = [&] {
    SnapshotData d;
    d.preedit = base.preedit;
    d.candidates = base.candidates;
    d.highlighted = base.highlighted;
    d.schema_id = base.schema_id;
    d.schema_name = base.schema_name;
    return d;
  };
  // With no previous state the three state bits are set (1 + 2 + 4); 8 stays clear as base commits
  // no text.
  EXPECT_EQ(diff_changes(nullptr, base), 7u);
  EXPECT_EQ(diff_changes(&base, copy()), 0u);

  struct Case {
    const char* what;
    void (*edit)(SnapshotData&);
    uint32_t bits;
  };
  // Bits: 1 composition, 2 menu, 4 status, 8 commit. They add up, so a commit that also clears the
  // menu gives 8 + 2 = 10. An optional going from unset to "" counts as a change.
  const Case cases[] = {
      {"commit alone", [](SnapshotData& d) { d.commit_text = "x"; }, 8},
      {"caret", [](SnapshotData& d) { d.preedit_caret = 2; }, 1},
      {"preview appears", [](SnapshotData& d) { d.commit_preview = ""; }, 1},
      {"raw input", [](SnapshotData& d) { d.raw_input = "n"; }, 1},
      {"comment presence", [](SnapshotData& d) { d.candidates[1].comment = ""; }, 2},
      {"flags", [](SnapshotData& d) { d.candidates[0].flags = 9; }, 2},
      {"page", [](SnapshotData& d) { d.page_no = 1; }, 2},
      {"last page", [](SnapshotData& d) { d.is_last_page = false; }, 2},
      {"ascii mode", [](SnapshotData& d) { d.ascii_mode = true; }, 4},
      {"ai state", [](SnapshotData& d) { d.ai_state = 3; }, 4},
      {"commit and menu", [](SnapshotData& d) { d.commit_text = "x"; d.candidates.clear(); }, 10},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps one edit from leaking into the next.
    SnapshotData d = copy();
    c.edit(d);
    EXPECT_EQ(diff_changes(&base, d), c.bits) << c.what;
  }
}

TEST(Snapshot, Utf8OffsetsBecomeUtf16Units) {
  const std::string mixed = "你a";  // 3 bytes + 1
  EXPECT_EQ(utf8_byte_offset_to_utf16(mixed, 3), 1);
  EXPECT_EQ(utf8_byte_offset_to_utf16(mixed, 4), 2);
  // Offsets past the end clamp to the full length, negative ones to 0.
  EXPECT_EQ(utf8_byte_offset_to_utf16(mixed, 99), 2);
  EXPECT_EQ(utf8_byte_offset_to_utf16(mixed, 0), 0);
  EXPECT_EQ(utf8_byte_offset_to_utf16(mixed, -5), 0);
  EXPECT_EQ(utf8_byte_offset_to_utf16("", 3), 0);
  EXPECT_EQ(utf8_byte_offset_to_utf16("\xF0\x9F\x98\x80z", 5), 3);  // astral: two units
  EXPECT_EQ(utf8_byte_offset_to_utf16("\xF0\x9F", 2), 2);            // truncated lead
}

}  // namespace
}  // namespace zavo::input
