// The in-memory snapshot of a session and its conversion into the caller's ZavoSnapshot block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/include/zavo_core.h"

namespace zavo::input {

struct CandidateData {
  std::string text;
  std::optional<std::string> comment;
  std::optional<std::string> label;
  uint32_t flags = 0;
  bool operator==(const CandidateData&) const = default;
};

struct SnapshotData {
  bool handled = false;
  std::optional<std::string> commit_text;
  std::string preedit;
  int32_t preedit_caret = 0;
  int32_t preedit_sel_start = 0;
  int32_t preedit_sel_end = 0;
  std::optional<std::string> commit_preview;
  std::optional<std::string> raw_input;
  std::vector<CandidateData> candidates;
  int32_t highlighted = -1;
  uint32_t page_size = 0;
  uint32_t page_no = 0;
  bool is_last_page = true;
  std::string schema_id;
  std::string schema_name;
  bool composing = false;
  bool ascii_mode = false;
  bool full_shape = false;
  bool simplified = false;
  bool ascii_punct = false;
  int32_t ai_state = 0;

  SnapshotData() = default;
  SnapshotData(SnapshotData&&) = default;
  SnapshotData& operator=(SnapshotData&&) = default;
  SnapshotData(const SnapshotData&) = delete;
  SnapshotData& operator=(const SnapshotData&) = delete;
};

// ZAVO_CHANGED_* bits of `current` against `previous` (null: the first snapshot).
uint32_t diff_changes(const SnapshotData* previous, const SnapshotData& current);
// One malloc block holding header, candidates and strings; null when allocation fails.
ZavoSnapshot* build_snapshot(const SnapshotData& data, uint64_t serial, uint32_t changed);
// Byte size build_snapshot allocates for `data`.
size_t snapshot_size(const SnapshotData& data);

}  // namespace zavo::input
