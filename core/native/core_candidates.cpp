#include "core/native/core_candidates.h"

#include <rime/commit_history.h>
#include <rime/composition.h>
#include <rime/context.h>
#include <rime/segmentation.h>
#include <rime/candidate.h>

#include "core/native/menu_cursor.h"

namespace zavo::input::native {

namespace {

// What the segments that end by `pos` were converted to, as a commit would give it. librime's
// GetTextBefore answers only the nearest chosen segment, which would drop the ones before it.
std::string text_before(const rime::Composition& comp, const std::string& input, size_t pos) {
  std::string out;
  size_t end = 0;
  for (const rime::Segment& seg : comp) {
    if (seg.end > pos) break;
    if (auto cand = seg.GetSelectedCandidate()) {
      out += cand->text();
      end = cand->end();
    } else if (end < seg.end && seg.start < input.size()) {
      out += input.substr(seg.start, seg.end - seg.start);
      end = seg.end;
    }
  }
  return out;
}

}  // namespace

ZavoCommit take_zavo_candidate(uint64_t session_id, const logic::Cand& cand) {
  ZavoCommit out;
  rime::Context* ctx = context_of(session_id);
  if (!ctx) return out;
  const rime::Composition& comp = ctx->composition();
  const size_t s = comp.empty() ? 0 : comp.back().start;
  const std::string& input = ctx->input();
  out.confirmed_prefix = text_before(comp, input, s);
  const size_t e = cand.end;
  if (s < e && e < input.size()) {
    out.remaining_input = input.substr(e);
    return out;
  }
  out.text = out.confirmed_prefix + cand.text;
  ctx->commit_history().Push(rime::CommitRecord(cand.type, cand.text));
  return out;
}

void handle_search_select(uint64_t session_id, const std::string& key) {
  if (key.empty()) return;
  rime::Context* ctx = context_of(session_id);
  if (!ctx) return;
  const std::string input = ctx->input();
  const size_t at = input.find(key);
  if (at == std::string::npos || at == 0) return;
  const std::string prefix = input.substr(0, at);
  const std::string preedit = ctx->GetPreedit().text;
  const size_t pat = preedit.find(key);
  if (pat != std::string::npos) {
    const std::string head = preedit.substr(0, pat);
    for (char c : head) {
      if ((c >= 'a' && c <= 'z') || c == ';') {
        // Part of the prefix is still unconverted: keep the key so the rest can be searched.
        ctx->set_input(prefix + key);
        return;
      }
    }
  }
  ctx->set_input(prefix);
  ctx->Commit();
}

}  // namespace zavo::input::native
