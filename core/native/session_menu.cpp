/*
 * Builds the merged candidate list for librime's current menu and extends it on demand. rebuild
 * resets the per-menu state, pulls the head through the ledger and the rerank filter, and may have
 * a formula entry inserted. After that, ensure pulls the tail item by item, up to the index that
 * selection, paging or a reader asks for. Both draw from upstream, so the pulled position is
 * shared and the tail continues where the head stopped. Some state, such as the formula set and
 * the score cache, outlives a single menu and lasts for the whole composition.
 */
#include "core/native/session_impl.h"

namespace zavo::input::native {

// ---- the merged list -------------------------------------------------------------------------

bool NativeSession::Impl::upstream(pipeline::Item& item) {
  // The pipeline is filled only as far as the next item. That item is moved out, so a slot can be
  // read only once.
  if (pulled >= pipeline.output.size()) pipeline.fill(pulled + 1);
  if (pulled >= pipeline.output.size()) return false;
  item = std::move(pipeline.output[pulled]);
  ++pulled;
  return true;
}

// May stop short of n when the source runs out, so callers must check the size again before
// indexing.
void NativeSession::Impl::ensure(size_t n) {
  while (entries.size() < n && !exhausted) {
    pipeline::Item item;
    const uint64_t taken = pipeline.pulled;
    bool got = false;
    try {
      got = upstream(item);
    } catch (const std::exception&) {
      // A tool that fails on one menu candidate costs that candidate, not the key or the rest of
      // the list; a failure that consumed nothing would only repeat.
      if (pipeline.pulled != taken) continue;
      got = false;
    }
    if (!got) {
      exhausted = true;
      break;
    }
    // The filter is absent in passthrough mode and after a failed head, and the tail then passes
    // unchanged. A filter that throws on an item keeps it.
    if (rerank_filter && !tail_unfiltered) {
      bool keep = true;
      try {
        keep = rerank_filter->keep_tail(item);
      } catch (const std::exception&) {
        keep = true;
      }
      if (!keep) continue;
    }
    // The inserted formula stands for this text already, so a tail candidate with the same text
    // over the same span is skipped.
    if (duplicate_key && item.text == duplicate_key->first && item.start == 0 &&
        item.end == duplicate_key->second)
      continue;
    pipeline::Entry e;
    e.source_index = item.index;
    e.origin = item.origin;
    e.genuine_text = std::move(item.genuine_text);
    // Only the Cand part of the item is moved here, which is why the item's own fields are carried
    // over one by one above.
    e.cand = std::move(static_cast<logic::Cand&>(item));
    entries.push_back(std::move(e));
  }
}

// ---- rebuild and commit hooks ----------------------------------------------------------------

void NativeSession::Impl::rebuild(uintptr_t identity) {
  menu_key = identity;
  entries.clear();
  ledger.entries.clear();
  rerank_filter.reset();
  tail_unfiltered = false;
  // Stays true unless the cursor opens, so that without a menu ensure does not touch the pipeline.
  exhausted = true;
  highlight_index = 0;
  pulled = 0;
  duplicate_key.reset();

  if (identity != 0 && cursor.open(rime_id)) {
    // Runs for the first menu of a composition. The formula set is fixed here, so rules reloaded
    // later do not change the matches halfway through typing, and the new generation keeps score
    // keys apart from those of earlier compositions.
    if (!composing) {
      composing = true;
      formula_logged = false;
      span_hint = {};
      compose_generation = generations.fetch_add(1) + 1;
      score_cache.clear();
      global_state().state.reading_cache.clear();
      logic::shared().formulas.refresh(user_dir(), false);
      formula_set = logic::shared().formulas.current();
    }
    exhausted = false;
    refresh_tools();
    input = host->input();
    compact_input = without_spaces(input);
    // The ranking hints are process-wide: only this menu's recent filter may set them, not one
    // of another session, schema or core that saw the same input.
    global_state().state.hints = {};
    pipeline.begin(pipeline::InputView{input, compact_input, pipeline.generation}, &cursor);
    if (passthrough) {
      pipeline::Item item;
      std::vector<logic::Cand> first;
      // A single item is enough for the formula step to place its entry against; ensure fetches
      // the others later.
      if (upstream(item)) first.push_back(ledger.record(std::move(item)));
      entries = ledger.resolve(first);
      apply_formula_candidate();
      return;
    }
    auto filter = std::make_shared<logic::RerankFilter>(*host, global_state().state,
                                                       session_services::ai_backend());
    std::vector<logic::Cand> head;
    try {
      head = filter->begin([this]() -> std::optional<logic::Cand> {
        pipeline::Item item;
        if (!upstream(item)) return std::nullopt;
        // Recording each item as it is pulled lets resolve turn the filter's result back into
        // entries, and leaves a usable list if the filter throws.
        return ledger.record(std::move(item));
      });
    } catch (const std::exception&) {
      // Everything pulled so far, in pipeline order, and the rest unfiltered.
      tail_unfiltered = true;
      entries = ledger.entries;
      return;
    }
    // Kept only once begin has succeeded, because ensure relies on it for the tail.
    rerank_filter = std::move(filter);
    entries = ledger.resolve(head);
    // Runs before the formula step, so the formula is placed against the entries that really
    // remain.
    session_services::drop_cold_generated(entries, cold_word_check, compact_input);
    apply_formula_candidate();
    return;
  }

  menu_key = 0;
  if (composing) {
    // formula_logged is set when a formula is committed. In that case last_formula must outlive
    // the end of the composition; otherwise it is dropped.
    if (!formula_logged) global_state().last_formula.clear();
    composing = false;
    formula_logged = false;
    score_cache.clear();
    formula_set.reset();
    span_hint = {};
  }
  logic::shared().formulas.refresh(user_dir(), false);
}

void NativeSession::Impl::on_commit_hooks(bool is_formula, const std::string& text) {
  if (processor) processor->on_commit();
  if (app_context) app_context->on_commit();
  if (!recent_ready) return;
  logic::CommitRecord record;
  if (is_formula) {
    // A formula is recorded from the text passed in. Other commits are read back through
    // last_commit, and without one nothing is recorded.
    record = {text, "formula"};
  } else {
    auto last = last_commit(rime_id);
    if (!last) return;
    record = {last->first, last->second};
  }
  recent.on_commit(record, host->get_option("zavo_pairs_off"), host->get_option("zavo_recent_off"),
                   host->get_option("ai_no_log"));
}

// ---- formula candidates ----------------------------------------------------------------------

void NativeSession::Impl::apply_formula_candidate() {
  if (!formula_set || formula_set->empty() || entries.empty() || !chosen_prefix.empty() ||
      input.empty() || host->get_option("ascii_mode") || host->get_option("ai_no_log"))
    return;
  if (shuangpin_schema) return;
  if (t9_schema) {
    span_hint = {};
    return;
  }
  RimeApi* a = api();
  // The match and the inserted entry cover the input up to its end, so the caret has to stand
  // there and the first candidate has to start at 0.
  if (!a || !RIME_API_AVAILABLE(a, get_caret_pos) || a->get_caret_pos(rime_id) != input.size() ||
      entries.front().cand.start != 0) {
    span_hint = {};
    return;
  }
  const bool ai = host->get_option("ai_rerank");
  logic::AiBackend* backend = session_services::ai_backend();
  std::string context;
  if (ai) context = logic::session_context(*host, global_state().state, backend, "");
  // Ties model scores to one composition and one version of the rules: generations 12 and 3 give
  // "12:3".
  const std::string request_key =
      std::to_string(compose_generation) + ":" + std::to_string(formula_set->generation);

  bool stale = false;
  std::map<std::string, std::vector<std::string>> lists;
  // Turns a piece of code into its best text. Only candidates that cover the whole piece count,
  // and the first of them wins unless the model has usable scores. The texts are also left in
  // lists for the position check further down.
  const auto resolve_with = [&](const std::string& code, const std::string& ctx) -> std::string {
    if (code.empty()) return {};
    bool ok = false;
    const auto found = host->query(code, logic::QuerySegment::whole, 8, ok);
    if (!ok || found.empty()) return {};
    std::vector<std::string> texts;
    for (const auto& c : found) {
      if (c.text.empty() || c.end != code.size()) continue;
      if (std::find(texts.begin(), texts.end(), c.text) == texts.end()) texts.push_back(c.text);
    }
    if (texts.empty()) return {};
    lists[code] = texts;
    if (ai && !ctx.empty() && texts.size() >= 2 && backend->is_ready()) {
      std::string key = request_key + "|segment|" + code + "|" + ctx;
      for (const auto& t : texts) key += '\x1e' + t;
      // True only the first time this key turns up in the composition, since score_cache is
      // cleared when one starts or ends.
      const bool first = score_cache.emplace(key).second;
      const auto outcome = backend->score_async(ctx, texts, key, first);
      // While scores are pending the first text is used, and stale later sets the _zavo_stale
      // property.
      if (outcome.state == 1) stale = true;
      if (outcome.state == 0) {
        const std::string* best = nullptr;
        double best_score = 0;
        for (const auto& t : texts) {
          const auto it = outcome.scores.find(t);
          // Missing, non-finite or extremely low scores do not compete. The comparison below is
          // strict, so a tie keeps the earlier text.
          if (it == outcome.scores.end() || !std::isfinite(it->second) || !(it->second > -1e8))
            continue;
          if (!best || it->second > best_score) {
            best = &t;
            best_score = it->second;
          }
        }
        if (best) return *best;
      }
    }
    return texts.front();
  };
  // Holds results for the plain context only. The suffix is resolved with a longer context and
  // therefore bypasses it.
  std::map<std::string, std::string> memo;
  const auto resolve = [&](const std::string& code) -> std::string {
    if (auto it = memo.find(code); it != memo.end()) return it->second;
    return memo[code] = resolve_with(code, context);
  };

  logic::FormulaMatchResult result;
  try {
    result = logic::evaluate_formula_in_sentence(
        *formula_set,
        logic::FormulaEvalInput{input, context, ai, false, true, &score_cache, request_key},
        span_hint, *host, backend, resolve);
  } catch (const std::exception&) {
    return;
  }
  if (!result.matched || result.surface.empty()) {
    span_hint = {};
    return;
  }
  // Handed to the next evaluation as a hint while the composition goes on.
  span_hint = {true, result.start, result.end};
  stale = stale || result.pending;

  std::string prefix;
  if (!result.prefix.empty()) {
    prefix = resolve(result.prefix);
    if (prefix.empty()) return;
  }
  std::string suffix;
  if (!result.suffix.empty()) {
    const std::string& word = result.semantic.empty() ? result.surface : result.semantic;
    // The suffix is judged after what precedes it: the context, the prefix and the rule's meaning,
    // or its surface if it has no meaning.
    suffix = resolve_with(result.suffix, context + prefix + word);
    if (suffix.empty()) {
      if (stale) host->set_property("_zavo_stale", "1");
      return;
    }
  }
  if (stale) host->set_property("_zavo_stale", "1");
  const std::string text = prefix + result.surface + suffix;
  std::string extra;
  if (!result.semantic.empty() && result.semantic != result.surface)
    extra = prefix + result.semantic + suffix;
  if (logic::shared().glyphs.bad(text)) return;
  // Clamped so that substr stays in range: with an input of 7, a span of 8 to 9 becomes 7 to 7 and
  // gives an empty text.
  const size_t span_end = std::min(result.end, input.size());
  const size_t span_start = std::min(result.start, span_end);
  const std::string span_text = input.substr(span_start, span_end - span_start);
  // The whole text is checked against the whole input, and the formula alone against the code it
  // came from.
  if (cold_word_check &&
      (cold_word_check(text, compact_input) || cold_word_check(result.surface, span_text)))
    return;

  // Kept parallel to entries, so the decided position can be used as an index there.
  std::vector<logic::FormulaNormalCandView> views;
  views.reserve(entries.size());
  for (const auto& e : entries) {
    logic::FormulaNormalCandView v;
    v.text = e.cand.text;
    v.type = e.cand.type;
    v.start = e.cand.start;
    v.end = e.cand.end;
    v.pinned = e.cand.pinned;
    v.protected_kind = e.origin == pipeline::kOriginWrapped || e.cand.type == "emoji";
    v.is_sentence = e.cand.type == "sentence" &&
                 (e.origin == pipeline::kOriginMenu || e.origin == pipeline::kOriginReranker);
    v.is_phrase = e.origin == pipeline::kOriginMenu &&
               (e.cand.type == "phrase" || e.cand.type == "user_phrase");
    views.push_back(std::move(v));
  }
  const auto decision = logic::decide_formula_position(views, text, input.size());
  if (!decision.insert) return;
  size_t position = static_cast<size_t>(decision.position);
  if (position == 0 && (!result.prefix.empty() || !result.suffix.empty())) {
    bool ok = false;
    const auto found = host->query(span_text, logic::QuerySegment::whole, 8, ok);
    // With text around the formula, first place has to be earned. The first entry must equal
    // prefix, d.text and suffix for a candidate d of the formula's code, with d a sentence. If
    // prefix "A" and d "B" make up the first entry "AB", a sentence "B" gives position 0, but a
    // phrase "B" among the matches ends the search and leaves 1.
    position = 1;
    if (ok && !found.empty()) {
      const auto texts_of = [&](const std::string& code) {
        // An empty code gives one empty text, so that the combinations still form; a code without
        // a list gives none.
        if (code.empty()) return std::vector<std::string>{""};
        auto it = lists.find(code);
        return it == lists.end() ? std::vector<std::string>{} : it->second;
      };
      const std::string& first = entries.front().cand.text;
      bool saw_sentence = false;
      bool ended = false;
      for (const auto& d : found) {
        if (d.start != 0 || d.end != span_text.size() || d.text.empty()) continue;
        bool counts = false;
        for (const auto& p : texts_of(result.prefix)) {
          if (result.suffix.empty()) {
            counts = counts || first == p + d.text;
          } else {
            for (const auto& s : texts_of(result.suffix))
              counts = counts || first == p + d.text + s;
          }
        }
        if (!counts) continue;
        if (d.type == "sentence" && !logic::is_natural_reduplication(d.text)) {
          saw_sentence = true;
          continue;
        }
        ended = true;
        break;
      }
      if (!ended && saw_sentence) position = 0;
    }
  }
  pipeline::Entry f;
  f.cand.text = text;
  f.cand.type = "formula";
  f.cand.start = 0;
  f.cand.end = input.size();
  f.cand.index = -1;
  // Marks an entry that librime does not know, which select_global commits by its own route.
  f.source_index = -1;
  f.origin = pipeline::kOriginReranker;
  f.extra_text = extra;
  f.extra_note = result.rule_id;
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(std::min(position, entries.size())),
                 std::move(f));
  // Applies from here on to the tail that ensure has yet to pull.
  duplicate_key = std::make_pair(text, input.size());
}


std::vector<std::pair<std::string, std::string>> NativeSession::candidates(size_t first,
                                                                           size_t count) {
  Lock lock(logic::shared().mutex);
  Impl& s = *impl_;
  // Reading can therefore lengthen the list. The result is shorter than count at the end of the
  // list, and empty when first lies beyond it.
  s.ensure(first + count);
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = first; i < s.entries.size() && out.size() < count; ++i)
    out.emplace_back(s.entries[i].cand.text, s.entries[i].cand.comment);
  return out;
}

}  // namespace zavo::input::native
