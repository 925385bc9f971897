/*
 * Completes a snapshot with what the session layers over the engine's own output. Text to be
 * committed is settled first, since it matters even when composition has ended; then the page of
 * entries around the highlight is copied, and the preedit and preview are adjusted. The public
 * entry point takes the shared lock and the inner method does the work, consuming the one-shot
 * commit state as it goes.
 */
#include "core/native/session_impl.h"

namespace zavo::input::native {

// ---- snapshot --------------------------------------------------------------------------------

void NativeSession::Impl::fill_snapshot(SnapshotData& data) {
  // Joined before the overrides run, so an override can also match text inside the prefix.
  if (data.commit_text && !chosen_prefix.empty()) {
    data.commit_text = chosen_prefix + *data.commit_text;
    chosen_prefix.clear();
  }
  if (data.commit_text) {
    std::string& commit = *data.commit_text;
    // Works from the last override back, replacing the last occurrence of each: "ab" to "X" turns
    // "abcab" into "abcX".
    for (auto it = text_overrides.rbegin(); it != text_overrides.rend(); ++it) {
      if (it->first.size() > commit.size() || it->first.empty()) continue;
      const size_t at = commit.rfind(it->first);
      if (at != std::string::npos) commit.replace(at, it->first.size(), it->second);
    }
    text_overrides.clear();
  }
  // Added after the overrides, so they cannot alter this text.
  if (!pending_commit.empty()) {
    data.commit_text = pending_commit + (data.commit_text ? *data.commit_text : std::string());
    pending_commit.clear();
  }
  if (!data.composing) {
    chosen_prefix.clear();
    text_overrides.clear();
    data.candidates.clear();
    data.highlighted = -1;
    data.page_no = 0;
    data.is_last_page = true;
    return;
  }
  if (menu_key == 0 && entries.empty()) return;

  const size_t size = static_cast<size_t>(page_size);
  const size_t page = highlight_index / size;
  const size_t first = page * size;
  const size_t last = first + size;
  // Asks for one entry past the page, so the is_last_page test below can tell a full last page
  // from one with more behind it. With page size 5 and highlight 7, the page covers 5 to 9 and
  // index 10 is requested too.
  ensure(last + 1);
  data.page_size = static_cast<uint32_t>(page_size);
  data.page_no = static_cast<uint32_t>(page);
  data.is_last_page = last >= entries.size();
  data.candidates.clear();
  data.candidates.reserve(size);
  for (size_t i = first; i < last && i < entries.size(); ++i) {
    const size_t j = i - first + 1;
    CandidateData c;
    c.text = entries[i].cand.text;
    if (!entries[i].cand.comment.empty()) c.comment = entries[i].cand.comment;
    // Without a configured label the digit wraps, so the tenth candidate shows "0".
    c.label = j - 1 < select_labels.size() ? select_labels[j - 1] : std::to_string(j % 10);
    data.candidates.push_back(std::move(c));
  }
  data.highlighted = data.candidates.empty() ? -1 : static_cast<int32_t>(highlight_index - first);
  if (highlight_index < entries.size() && entries[highlight_index].source_index < 0) {
    const logic::Cand& c = entries[highlight_index].cand;
    if (!c.preedit.empty()) {
      data.preedit = c.preedit;
      data.preedit_caret = utf16_len(c.preedit);
      data.preedit_sel_start = 0;
      data.preedit_sel_end = data.preedit_caret;
    }
    const std::string raw = host->input();
    // The candidate covers the input up to its end; an end of 2 in "nihao" leaves "hao" appended
    // raw.
    data.commit_preview = c.text + (c.end < raw.size() ? raw.substr(c.end) : std::string());
  }
  if (!chosen_prefix.empty()) {
    // The caret and selection count UTF-16 units, so they shift by that length and not by bytes.
    const int32_t n = utf16_len(chosen_prefix);
    data.preedit = chosen_prefix + data.preedit;
    data.preedit_caret += n;
    data.preedit_sel_start += n;
    data.preedit_sel_end += n;
    if (data.commit_preview) data.commit_preview = chosen_prefix + *data.commit_preview;
  }
}


void NativeSession::fill_snapshot(SnapshotData& data) {
  Lock lock(logic::shared().mutex);
  impl_->fill_snapshot(data);
}

}  // namespace zavo::input::native
