#include "core/api/snapshot.h"

#include <cstdlib>
#include <cstring>

namespace zavo::input {

uint32_t diff_changes(const SnapshotData* prev, const SnapshotData& cur) {
  uint32_t bits = cur.commit_text ? ZAVO_CHANGED_COMMIT : 0;
  if (!prev) return bits | ZAVO_CHANGED_COMPOSITION | ZAVO_CHANGED_MENU | ZAVO_CHANGED_STATUS;
  if (prev->preedit != cur.preedit || prev->preedit_caret != cur.preedit_caret ||
      prev->preedit_sel_start != cur.preedit_sel_start ||
      prev->preedit_sel_end != cur.preedit_sel_end || prev->commit_preview != cur.commit_preview ||
      prev->raw_input != cur.raw_input)
    bits |= ZAVO_CHANGED_COMPOSITION;
  if (prev->candidates != cur.candidates || prev->highlighted != cur.highlighted ||
      prev->page_size != cur.page_size || prev->page_no != cur.page_no ||
      prev->is_last_page != cur.is_last_page)
    bits |= ZAVO_CHANGED_MENU;
  if (prev->schema_id != cur.schema_id || prev->schema_name != cur.schema_name ||
      prev->composing != cur.composing || prev->ascii_mode != cur.ascii_mode ||
      prev->full_shape != cur.full_shape || prev->simplified != cur.simplified ||
      prev->ascii_punct != cur.ascii_punct || prev->ai_state != cur.ai_state)
    bits |= ZAVO_CHANGED_STATUS;
  return bits;
}

namespace {

template <typename F>
void for_each_string(const SnapshotData& d, F&& f) {
  if (d.commit_text) f(*d.commit_text);
  f(d.preedit);
  if (d.commit_preview) f(*d.commit_preview);
  for (const auto& c : d.candidates) {
    f(c.text);
    if (c.comment) f(*c.comment);
    if (c.label) f(*c.label);
  }
  f(d.schema_id);
  f(d.schema_name);
  if (d.raw_input) f(*d.raw_input);
}

}  // namespace

size_t snapshot_size(const SnapshotData& data) {
  size_t size = sizeof(ZavoSnapshot) + sizeof(ZavoCandidate) * data.candidates.size();
  for_each_string(data, [&](const std::string& s) { size += s.size() + 1; });
  return size;
}

ZavoSnapshot* build_snapshot(const SnapshotData& data, uint64_t serial, uint32_t changed) {
  const size_t size = snapshot_size(data);
  auto* block = static_cast<char*>(std::malloc(size));
  if (!block) return nullptr;
  auto* snap = reinterpret_cast<ZavoSnapshot*>(block);
  std::memset(snap, 0, sizeof(ZavoSnapshot));
  snap->struct_size = sizeof(ZavoSnapshot);
  snap->serial = serial;
  snap->changed = changed;
  snap->handled = data.handled;

  auto* cands = reinterpret_cast<ZavoCandidate*>(block + sizeof(ZavoSnapshot));
  char* cursor = block + sizeof(ZavoSnapshot) + sizeof(ZavoCandidate) * data.candidates.size();
  auto put = [&cursor](const std::string& s) {
    char* at = cursor;
    std::memcpy(at, s.data(), s.size());
    at[s.size()] = '\0';
    cursor += s.size() + 1;
    return at;
  };
  if (data.commit_text) snap->commit_text = put(*data.commit_text);
  snap->preedit = put(data.preedit);
  if (data.commit_preview) snap->commit_preview = put(*data.commit_preview);
  for (size_t i = 0; i < data.candidates.size(); ++i) {
    const auto& c = data.candidates[i];
    cands[i].text = put(c.text);
    cands[i].comment = c.comment ? put(*c.comment) : nullptr;
    cands[i].label = c.label ? put(*c.label) : nullptr;
    cands[i].flags = c.flags;
  }
  snap->schema_id = put(data.schema_id);
  snap->schema_name = put(data.schema_name);
  if (data.raw_input) snap->raw_input = put(*data.raw_input);

  snap->preedit_caret = data.preedit_caret;
  snap->preedit_sel_start = data.preedit_sel_start;
  snap->preedit_sel_end = data.preedit_sel_end;
  snap->candidates = data.candidates.empty() ? nullptr : cands;
  snap->candidate_count = static_cast<uint32_t>(data.candidates.size());
  snap->highlighted = data.candidates.empty() ? -1 : data.highlighted;
  snap->page_size = data.page_size;
  snap->page_no = data.page_no;
  snap->is_last_page = data.is_last_page;
  snap->composing = data.composing;
  snap->ascii_mode = data.ascii_mode;
  snap->full_shape = data.full_shape;
  snap->simplified = data.simplified;
  snap->ascii_punct = data.ascii_punct;
  snap->ai_state = data.ai_state;
  return snap;
}

}  // namespace zavo::input
