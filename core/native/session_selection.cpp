/*
 * Carries out the user's actions on the merged list: highlighting, selecting, forgetting and
 * running named actions. The public methods take the shared mutex and turn a page position into a
 * global index with page_start(); the Impl methods take no lock themselves and work on that index.
 * Entries with a source_index of 0 or more are passed on to librime, while negative ones are
 * committed here. Selecting or forgetting sets menu_key to 1, which makes the next after_rime
 * rebuild the list.
 */
#include "core/native/session_impl.h"

namespace zavo::input::native {

// ---- selection and paging ----------------------------------------------------------------

void NativeSession::Impl::move_highlight(size_t i) {
  // Does no range check of its own; callers pass an index they have already clamped.
  highlight_index = i;
  sync_rime_highlight();
}

bool NativeSession::Impl::highlight(size_t i) {
  // A target past the end lands on the last entry. False means that the highlight did not move.
  ensure(i + 1);
  if (entries.empty()) return false;
  const size_t target = std::min(i, entries.size() - 1);
  if (target == highlight_index) return false;
  move_highlight(target);
  return true;
}

void NativeSession::Impl::clear_last_formula() {
  global_state().last_formula.clear();
  formula_logged = false;
}

bool NativeSession::Impl::select_global(size_t i) {
  ensure(i + 1);
  if (i >= entries.size()) return false;
  // A copy, so the entry stays usable if a call below changes the list.
  const pipeline::Entry entry = entries[i];
  const bool is_formula = entry.origin == pipeline::kOriginReranker && entry.cand.type == "formula";

  logic::SelectQuery query;
  query.cand = entry.cand;
  query.input = host->input();
  query.index = i;
  // Read before this selection commits anything, so the query carries the commit that came before
  // it.
  if (auto last = last_commit(rime_id)) query.last_commit = logic::CommitRecord{last->first, last->second};
  if (processor) {
    try {
      processor->on_select(query);
    } catch (const std::exception&) {
    }
  }

  RimeApi* a = api();
  if (entry.source_index < 0) {
    const ZavoCommit c = take_zavo_candidate(rime_id, entry.cand);
    if (!c.text.empty()) {
      // Pieces picked earlier are committed along with this one: prefix "A" and text "B" add "AB".
      pending_commit += chosen_prefix + c.text;
      chosen_prefix.clear();
      if (is_formula && !entry.extra_text.empty() && !host->get_option("ai_no_log")) {
        LastFormula& last = global_state().last_formula;
        last.text = entry.cand.text;
        last.extra = entry.extra_text;
        last.pending = true;
        last.host = host.get();
        formula_logged = true;
        // The model's context sees the rule's meaning, not its result, until the user edits.
        logic::FormulaContextMap& context = global_state().state.formula_context;
        context.committed = c.text;
        context.replacement = entry.extra_text;
        context.active = true;
        context.host = host.get();
      } else {
        clear_last_formula();
      }
      // Present only while the hooks run, and reset even if one throws. The composition is cleared
      // after them, so they still run with it in place.
      host->override_text = c.text;
      try {
        on_commit_hooks(is_formula, c.text);
      } catch (const std::exception&) {
      }
      host->override_text.reset();
      if (a) a->clear_composition(rime_id);
    } else if (!c.remaining_input.empty()) {
      clear_last_formula();
      // The candidate covered only part of the input. Its text joins the prefix and librime keeps
      // the rest: if "abc" of "abcde" was taken, librime goes on with "de".
      chosen_prefix += c.confirmed_prefix + entry.cand.text;
      if (a && RIME_API_AVAILABLE(a, set_input)) a->set_input(rime_id, c.remaining_input.c_str());
    }
    menu_key = 1;
    return true;
  }

  clear_last_formula();
  // The list can show a text other than librime's own. The pair is noted before select_candidate,
  // while librime's menu can still be read.
  if (auto text = menu_candidate_text(rime_id, static_cast<size_t>(entry.source_index));
      text && *text != entry.cand.text)
    text_overrides.emplace_back(*text, entry.cand.text);
  if (!a) return false;
  const bool ok = a->select_candidate(rime_id, static_cast<size_t>(entry.source_index));
  menu_key = 1;
  return ok;
}

bool NativeSession::Impl::forget(size_t i) {
  ensure(i + 1);
  // Entries without a librime counterpart cannot be deleted there, so they are refused.
  if (i >= entries.size() || entries[i].source_index < 0) return false;
  RimeApi* a = api();
  if (!a || !RIME_API_AVAILABLE(a, delete_candidate)) return false;
  const bool ok = a->delete_candidate(rime_id, static_cast<size_t>(entries[i].source_index));
  menu_key = 1;
  return ok;
}

bool NativeSession::Impl::act_global(size_t i, const std::string& action) {
  refresh_tools();
  if (processors.empty()) return false;
  ensure(i + 1);
  if (i >= entries.size()) return false;
  const pipeline::Entry& e = entries[i];
  if (e.origin == pipeline::kOriginReranker && e.cand.type == "formula") return false;
  // The highlight moves first, so that the processors act with the chosen entry highlighted.
  move_highlight(std::min(i, entries.size() - 1));
  const std::string raw = host->input();
  const std::string compact = without_spaces(raw);
  const pipeline::InputView view{raw, compact, pipeline.generation};
  ++processor_walks;
  bool accepted = false;
  try {
    for (auto& p : processors)
      if (p->action(action, view, tools)) {
        accepted = true;
        break;
      }
  } catch (const std::exception&) {
    // An exception stops the walk and counts as not accepted, and the counter is still brought
    // back down.
    accepted = false;
  }
  --processor_walks;
  return accepted;
}


bool NativeSession::select_on_page(int k) {
  Lock lock(logic::shared().mutex);
  if (k < 0) return false;
  return impl_->select_global(static_cast<size_t>(k) + impl_->page_start());
}

bool NativeSession::select_at(size_t i) {
  Lock lock(logic::shared().mutex);
  return impl_->select_global(i);
}

bool NativeSession::highlight_on_page(int k) {
  Lock lock(logic::shared().mutex);
  if (k < 0) return false;
  Impl& s = *impl_;
  const size_t target = s.page_start() + static_cast<size_t>(k);
  s.ensure(target + 1);
  // A position past the end is refused here, not clamped. Unlike Impl::highlight, this also
  // returns true when the entry was highlighted already.
  if (target >= s.entries.size()) return false;
  const size_t clamped = std::min(target, s.entries.size() - 1);
  if (clamped != s.highlight_index) s.move_highlight(clamped);
  return true;
}

bool NativeSession::change_page(bool backward) {
  Lock lock(logic::shared().mutex);
  Impl& s = *impl_;
  // Must come first: with no entries, size() - 1 below would wrap around.
  if (s.entries.empty()) return false;
  const size_t size = static_cast<size_t>(s.page_size);
  // Moves by a page from the highlight, not to the start of a page. With pages of 5 and entry 7
  // highlighted, back gives 2 and forward 12, which becomes 9 in a list of ten.
  const size_t target = backward ? (s.highlight_index < size ? 0 : s.highlight_index - size)
                                 : s.highlight_index + size;
  s.ensure(target + 1);
  const size_t clamped = std::min(target, s.entries.size() - 1);
  if (clamped == s.highlight_index) return false;
  s.move_highlight(clamped);
  return true;
}

bool NativeSession::forget_on_page(int k) {
  Lock lock(logic::shared().mutex);
  if (k < 0) return false;
  return impl_->forget(impl_->page_start() + static_cast<size_t>(k));
}

bool NativeSession::forget_at(size_t i) {
  Lock lock(logic::shared().mutex);
  return impl_->forget(i);
}

bool NativeSession::act_at(size_t i, const std::string& action) {
  Lock lock(logic::shared().mutex);
  return impl_->act_global(i, action);
}

}  // namespace zavo::input::native
