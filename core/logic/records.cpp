#include "core/logic/records.h"

#include "core/logic/text.h"

namespace zavo::logic {

void SelectInfo::add_final(const std::string& text, int32_t rank) { finals.emplace_back(text, rank); }

int32_t SelectInfo::orig_rank(const std::string& text) const {
  for (size_t i = 0; i < orig_texts.size(); ++i)
    if (orig_texts[i] == text) return static_cast<int32_t>(i + 1);
  return 0;
}

int32_t SelectInfo::final_rank(const std::string& text) const {
  for (const auto& [t, rank] : finals)
    if (t == text) return rank;
  return 0;
}

std::optional<Selection> resolve_selection(const SelectQuery& query,
                                           const std::shared_ptr<SelectInfo>& info,
                                           const std::string& tag) {
  if (query.cand) {
    const Cand& c = *query.cand;
    Selection s;
    s.text = c.text;
    s.type = c.type;
    s.input = query.input;
    s.rank = static_cast<int32_t>(query.index + 1);
    s.whole = (c.end - c.start) >= query.input.size();
    if (info && info->input == query.input) s.info = info;
    return s;
  }
  if (!info || info->served.count(tag) || info->input.empty()) return std::nullopt;
  if (now_sec() - info->created_at >= 11) return std::nullopt;
  if (!query.last_commit || query.last_commit->text.empty()) return std::nullopt;
  const std::string& commit = query.last_commit->text;
  std::string matched;
  int32_t rank = 0;
  if (const int32_t r = info->final_rank(commit); r != 0) {
    matched = commit;
    rank = r;
  } else {
    // The longest text the commit ends with; a repeated text is the same candidate as its first.
    const std::string* best = nullptr;
    for (const auto& [t, r] : info->finals) {
      if (t.empty() || t.size() >= commit.size() || (best && t.size() <= best->size())) continue;
      if (commit.compare(commit.size() - t.size(), t.size(), t) == 0) best = &t;
    }
    if (best) {
      matched = *best;
      rank = info->final_rank(*best);
    }
  }
  if (rank == 0) return std::nullopt;
  info->served.insert(tag);
  Selection s;
  s.text = matched;
  s.type = query.last_commit->type;
  s.input = info->input;
  s.rank = rank;
  s.info = info;
  s.whole = matched == commit;
  s.late = true;
  return s;
}

}  // namespace zavo::logic
