// What a selection teaches: choice memory, selection statistics and corpus, the fix note.

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "core/logic/files.h"
#include "core/logic/rerank/private_file.h"
#include "core/logic/rerank/rerank_processor.h"
#include "core/logic/shared.h"
#include "core/logic/text.h"

namespace zavo::logic {

// Turns one menu selection into choice memory, optional statistics and corpus lines, a fix note
// for the backend and an input log entry, in that order. Each of the four resolves the selection
// itself through resolve_selection under its own tag, so one can skip it while another uses it.
// Formula candidates feed none of them. The option ai_no_log stops the choice memory and the
// statistics, turns the fix note into an empty one, and is passed on to the log.
void RerankProcessor::on_select(const SelectQuery& query) {
  if (query.cand && query.cand->type == "formula") return;
  choice_memory(query);
  if (stats_on || corpus_on) select_stats(query);
  if (backend && backend->has_fix_note()) fix_note(query);
  if (log) {
    const auto sel = resolve_selection(query, state.select_info, "log");
    log->on_select(host.commit_history(), sel, host.get_option("ai_rerank"),
                   host.get_option("ai_no_log"));
  }
}

void RerankProcessor::choice_memory(const SelectQuery& query) {
  if (host.get_option("ai_no_log") || host.get_option("zavo_corr_off")) return;
  const auto sel = resolve_selection(query, state.select_info, "choice");
  // Learns from whole selections of non-empty, purely lower-case input, so that a partial pick
  // isn't stored under the full code.
  if (!sel || !sel->whole || !is_lower_alpha(sel->input) || sel->input.empty()) return;
  // A late selection takes the previous text recorded with its menu, not the current one in pairs;
  // without that record nothing is learnt.
  std::optional<std::string> prev =
      sel->late ? (sel->info ? sel->info->prev : std::nullopt) : shared().pairs.prev(std::nullopt);
  if (!prev) return;
  // A pick from rank 2 on weighs 2.0, four times a pick of the head, because it contradicts the
  // order shown.
  shared().pairs.record_choice(*prev, sel->input, sel->text, sel->rank < 2 ? 0.5 : 2.0,
                               std::nullopt);
}

void RerankProcessor::select_stats(const SelectQuery& query) {
  ++select_count;
  // The first three calls are noted ahead of the ai_no_log test, and the line holds a count but no
  // typed text.
  if (select_count <= 3) diag_line("select_notifier fired #" + std::to_string(select_count));
  if (host.get_option("ai_no_log")) return;
  try {
    const auto sel = resolve_selection(query, state.select_info, "stats");
    if (!sel) return;
    const int64_t now = now_sec();
    // The separator keeps input and text apart, so "ab" with "c" and "a" with "bc" give different
    // keys.
    const std::string key = sel->input + '\x01' + sel->text;
    // The same selection within two seconds counts once. The last test lets it through when the
    // clock was set back.
    if (key == last_stats_key && now - last_stats_at < 2 && now >= last_stats_at) return;
    last_stats_key = key;
    last_stats_at = now;

    const std::string hist = history_text();
    const int32_t hist_len = utf8_len(hist);
    // Context length classes: 0 for none, 1 for one or two characters, 2 for three to nine, 3 for
    // ten or more.
    const int ctx_class = hist_len <= 0 ? 0 : hist_len <= 2 ? 1 : hist_len <= 9 ? 2 : 3;
    const int32_t chars = std::max<int32_t>(0, utf8_len(sel->text));
    const bool ai = host.get_option("ai_rerank");
    // With ai_rerank off the menu record is ignored: both ranks stay the selection's own and the
    // other columns keep their defaults.
    const SelectInfo* info = ai && sel->info ? sel->info.get() : nullptr;
    int orig_count = 0, orig = sel->rank, final_rank = sel->rank, gated = 0, gate_aux = 0;
    std::string s1 = "-", alt_moved = "-", alt_chosen = "-";
    if (info) {
      orig_count = info->orig_count;
      orig = info->orig_rank(sel->text);
      // A final rank of 0 isn't a position, so the selection's own rank stays.
      if (const int32_t f = info->final_rank(sel->text); f != 0) final_rank = f;
      s1 = info->s1;
      gated = info->gated;
      gate_aux = info->gate_aux;
      if (!info->alt_head.empty()) {
        alt_moved = info->alt_head != info->ft ? "1" : "0";
        alt_chosen = info->alt_head == sel->text ? "1" : "0";
      }
    }
    if (stats_on) {
      const std::string schema = host.schema_id();
      const std::string lex = host.config().get_string("llm_rerank/lexicon_dir").value_or("");
      char line[512];
      std::snprintf(line, sizeof line,
                    "%lld\t%d\t%s\t%zu\t%d\t%d\t%d\t%d\t%d\t%s\t%s\t%s\t%d\t%d\t%s\t%s\t%s\t%s\n",
                    static_cast<long long>(now), ai ? 1 : 0, model_kind().c_str(), sel->input.size(),
                    orig_count, orig, final_rank, ctx_class, chars, tsv_field(sel->type).c_str(),
                    tsv_field(s1).c_str(), "-", gated, gate_aux,
                    schema.empty() ? "-" : tsv_field(schema).c_str(),
                    lex.empty() ? "-" : tsv_field(lex).c_str(), alt_moved.c_str(),
                    alt_chosen.c_str());
      append_rotating(stats_path, line, false);
    }
    if (corpus_on && chars <= 12 && has_cjk3(sel->text)) {
      std::string kind;
      // Picks below the head are all kept as "hard". Head picks are sampled as "anchor" with the
      // anchor rate, about one in ten at the default 0.1.
      if (sel->rank >= 2) {
        kind = "hard";
      } else if (random_unit() < anchor_rate) {
        kind = "anchor";
      } else {
        return;
      }
      ++corpus_seq;
      const std::string id = std::to_string(now) + "-" + std::to_string(corpus_seq);
      // Rounded down to the minute: 125 becomes 120.
      const int64_t minute = now / 60 * 60;
      // Seconds since init, held to 0 through 9999 so that a clock set back can't make it
      // negative.
      const int64_t dt = std::min<int64_t>(std::max<int64_t>(0, now - base_at), 9999);
      const std::string ft = sel->info ? sel->info->ft : sel->text;
      const std::string of = sel->info ? sel->info->of : sel->text;
      char rate[32];
      std::snprintf(rate, sizeof rate, "%g", anchor_rate);
      const std::string line = id + "\t" + std::to_string(minute) + "\t" +
                               std::to_string(sel->input.size()) + "\t" +
                               tsv_field(utf8_last(hist, 6)) + "\t" + tsv_field(sel->text) + "\t" +
                               tsv_field(ft) + "\t" + tsv_field(of) + "\t" + kind + "\t" +
                               std::to_string(dt) + "\t" + model_kind() + "\t" + rate + "\n";
      append_rotating(corpus_path, line, true);
      last_corpus_id = id;
      last_corpus_at = now;
      // The replay record carries the corpus line's id, so the two can be joined.
      if (sel->info && sel->info->rp && sel->info->replayable) {
        JValue r = JValue::object();
        r.set("v", 1);
        r.set("id", id);
        r.set("ts", minute);
        r.set("kind", kind);
        r.set("model", model_kind());
        r.set("ar", anchor_rate);
        r.set("input", sel->input);
        r.set("sel", sel->rank);
        r.set("chosen", sel->text);
        r.set("ft", sel->info->ft);
        r.set("of", sel->info->of);
        r.set("s1", sel->info->s1);
        r.set("gated", sel->info->gated);
        r.set("post_head", sel->info->post_head);
        r.set("dt", dt);
        r.set("rp", *sel->info->rp);
        append_rotating(replay_path, r.encode() + "\n", true);
      }
    }
  } catch (const std::exception& e) {
    diag_line(std::string("callback error: ") + e.what());
  }
}

// When the selection doesn't qualify, the backend is still called, with an empty note. on_select
// has already checked that a backend exists.
void RerankProcessor::fix_note(const SelectQuery& query) {
  const auto sel = resolve_selection(query, state.select_info, "fix");
  if (!sel || !sel->info || !sel->whole || !sel->info->rp || !sel->info->replayable ||
      !host.get_option("ai_rerank") || host.get_option("ai_no_log")) {
    backend->fix_note(std::nullopt, {}, false);
    return;
  }
  const SelectInfo& info = *sel->info;
  // Stays empty if the chosen text isn't among the recorded candidates; then no alternative can
  // match and the note is empty too.
  std::optional<int32_t> end;
  for (const auto& n : info.nats)
    if (n.text == sel->text) {
      end = n.end;
      break;
    }
  std::vector<std::string> alts;
  for (const auto& n : info.nats) {
    if (alts.size() >= 8) break;
    // An alternative must end where the chosen text ends, so that both cover the same typed code.
    // Duplicates are dropped, and the list stops at eight.
    if (end && n.end == *end && n.text != sel->text && has_cjk3(n.text) &&
        std::find(alts.begin(), alts.end(), n.text) == alts.end())
      alts.push_back(n.text);
  }
  const bool promoted = sel->rank == 1 && info.ft != info.of && sel->text == info.ft;
  if (alts.empty()) {
    backend->fix_note(std::nullopt, {}, false);
  } else {
    backend->fix_note(sel->text, alts, promoted);
  }
}

}  // namespace zavo::logic
