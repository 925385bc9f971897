// Keys, edits, commits and options: the committed-text history the filter uses as context.

#include <algorithm>

#include "core/logic/files.h"
#include "core/logic/rerank/rerank_filter.h"
#include "core/logic/rerank/rerank_processor.h"
#include "core/logic/shared.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

// Within the window, counting a clock set back as elapsed.
bool within(int64_t since, int64_t window) {
  const int64_t d = now_sec() - since;
  return d >= 0 && d <= window;
}

size_t overlap(const std::vector<CommitRecord>& older, const std::vector<CommitRecord>& newer) {
  const size_t m = std::min(older.size(), newer.size());
  for (size_t c = m; c >= 1; --c)
    if (std::equal(older.end() - static_cast<std::ptrdiff_t>(c), older.end(), newer.begin())) return c;
  return 0;
}

}  // namespace

int32_t RerankProcessor::undo_seconds() const {
  const auto v = host.config().get_int("recent_boost_filter/undo_seconds");
  return v ? std::clamp(*v, 0, 10) : 3;
}

std::optional<std::string> RerankProcessor::take_revised() {
  std::optional<std::string> out = std::move(revised);
  revised.reset();
  return out;
}

std::string RerankProcessor::history_text() const {
  std::string out;
  for (const auto& h : state.history) out += h;
  return out;
}

void RerankProcessor::reset_history() {
  state.history.clear();
  state.host_texts.clear();
  state.pinned = 0;
  state.edit_count = 0;
  state.history_mode = 0;
  shared().pairs.reset(false);
}

int32_t RerankProcessor::process_key(const KeyInfo& key) {
  if (align_pending) {
    const int64_t now = now_sec();
    if (now != align_tick) {
      align_tick = now;
      ++align_tries;
      if (align() || align_tries > 4) align_pending = false;
    }
  }
  if (key.release) return 2;
  const bool no_log = host.get_option("ai_no_log");
  if (log)
    log->on_key(host.commit_history(), host.input(), key.repr, host.get_option("ascii_mode"), no_log);

  check_model();

  const bool empty_input = host.input().empty();
  if (empty_input && processor_edit_key(key.repr)) {
    shared().pairs.reset(false);
    const int32_t w = no_log ? 0 : undo_seconds();
    if (key.repr == "BackSpace" && w != 0) {
      if (last_commit_text && within(last_commit_at, w)) {
        shared().pairs.undo_last(*last_commit_text, w, std::nullopt);
        revised = std::move(last_commit_text);
        last_commit_text.reset();
      }
      if (corpus_on && last_corpus_id && within(last_corpus_at, w)) {
        append_text(corpus_path, "revise\t" + *last_corpus_id + "\n");
        last_corpus_id.reset();
      }
    }
    if (!host.get_option("ai_rerank")) state.tracking = false;
  }
  if (!host.get_option("ai_rerank")) return 2;
  if (backend) backend->touch();
  if (empty_input && state.rerank_state) state.rerank_state.reset();
  if (backend && !backend->is_ready()) state.prepared.clear();
  const std::vector<CommitRecord> records = host.commit_history();
  if (host.input().empty() && processor_edit_key(key.repr))
    return edit(edit_key_kind(key.repr), records, true);
  trigger_prepare();
  if (absorb(records, true)) trigger_prepare();
  return 2;
}

bool RerankProcessor::absorb(const std::vector<CommitRecord>& records, bool bump) {
  if (records.empty()) {
    if (state.pinned < state.history.size()) {
      reset_history();
      state.history_mode = 3;
      state.tracking = false;
    }
    state.records.clear();
    return false;
  }
  const size_t c = overlap(state.records, records);
  if (c >= records.size()) return false;
  std::vector<std::string> texts;
  std::vector<std::string> types;
  for (size_t i = c; i < records.size(); ++i) {
    if (records[i].text.empty()) continue;
    texts.push_back(records[i].text);
    types.push_back(records[i].type);
  }
  if (bump && !host.get_option("ai_no_log")) {
    size_t g = 0;
    const size_t m = std::min(state.host_texts.size(), texts.size());
    for (size_t k = m; k >= 1; --k)
      if (std::equal(state.host_texts.end() - static_cast<std::ptrdiff_t>(k), state.host_texts.end(),
                     texts.begin())) {
        g = k;
        break;
      }
    for (size_t i = g; i < texts.size(); ++i)
      if (types[i] != "formula" && has_non_ascii(texts[i])) shared().freq.bump(texts[i]);
  }
  state.host_texts = texts;
  state.history.resize(std::min(state.history.size(), state.pinned));
  state.history.insert(state.history.end(), texts.begin(), texts.end());
  if (state.pinned != 0) state.history_mode = 2;
  else if (!state.history.empty()) state.history_mode = 1;
  return true;
}

int32_t RerankProcessor::edit(EditKey kind, const std::vector<CommitRecord>& records, bool prepare) {
  shared().cache.reset();
  state.formula_context.clear();
  if (state.app_ctx_on && backend) backend->edit_reset_context();
  if (state.tracking && state.edit_count < 16) {
    if (kind == EditKey::forward_delete) return 0;
    if (kind == EditKey::backspace) {
      absorb(records, false);
      if (auto trimmed = drop_last_char(history_text())) {
        state.history.clear();
        if (!trimmed->empty()) state.history.push_back(*trimmed);
        state.pinned = state.history.size();
        state.host_texts.clear();
        state.records = records;
        state.history_mode = state.history.empty() ? 0 : 2;
        ++state.edit_count;
        if (prepare) trigger_prepare();
        return 0;
      }
    }
  }
  reset_history();
  state.history_mode = 3;
  state.tracking = false;
  state.records = records;
  if (prepare) trigger_prepare();
  return 0;
}

void RerankProcessor::host_edit(EditKey kind, int32_t count) {
  if (kind == EditKey::none || count <= 0) return;
  shared().pairs.reset(false);
  if (!host.get_option("ai_rerank")) {
    state.tracking = false;
    return;
  }
  const std::vector<CommitRecord> records = host.commit_history();
  int32_t times = count;
  if (!host.input().empty()) {
    kind = EditKey::other;
    times = 1;
  } else if (kind == EditKey::other) {
    times = 1;
  }
  for (int32_t i = 0; i < times; ++i) edit(kind, records, i + 1 == times);
}

void RerankProcessor::trigger_prepare() {
  if (host.get_option("ascii_mode")) return;
  const std::string text = strip_spaces(session_context(host, state, backend, host.confirmed_text()));
  if (backend && text != state.prepared && backend->prepare(text)) state.prepared = text;
}

void RerankProcessor::on_commit() {
  state.tracking = true;
  state.edit_count = 0;
  if (stats_on || corpus_on) base_at = now_sec();
  const std::vector<CommitRecord> history = host.commit_history();
  const bool no_log = host.get_option("ai_no_log");
  if (!no_log && !history.empty()) {
    last_commit_text = history.back().text;
    last_commit_at = now_sec();
  } else {
    last_commit_text.reset();
  }
  revised.reset();
  if (log) log->on_commit(history, no_log);
}

void RerankProcessor::on_option(const std::string& name) {
  const bool on = host.get_option(name);
  if (name == "screen_off") {
    if (backend && backend->has_screen_off()) backend->screen_off(on);
  } else if (name == "ai_rerank") {
    if (backend && backend->has_set_enabled()) {
      if (host.get_option("_ai_manual")) {
        host.set_option("_ai_manual", false);
        backend->set_enabled(on);
      } else {
        const auto daemon = daemon_enabled();
        const int64_t now = now_sec();
        // A clock set back closes the alignment window too.
        if (now > align_deadline || now < align_deadline - 3 || !daemon) {
          backend->set_enabled(on);
        } else if (on != *daemon) {
          host.set_option("ai_rerank", *daemon);
        }
      }
    }
  } else if (name == "ai_no_log") {
    if (on) {
      state.formula_context.clear();
      shared().pairs.reset(true);
      last_commit_text.reset();
      last_corpus_id.reset();
      revised.reset();
    }
  } else if (name == "ai_ctx_reset") {
    if (on) {
      host.set_option("ai_ctx_reset", false);
      if (log) log->note_reset(host.get_option("ai_no_log"), state);
      state.formula_context.clear();
      reset_history();
      state.history_mode = 3;
      state.tracking = false;
      state.records = host.commit_history();
      shared().cache.reset();
    }
  } else if (name == "zavo_fix_lookup") {
    if (backend && backend->has_lookup()) fix_lookup_option();
  }
}

void RerankProcessor::fix_lookup_option() {
  const auto req = backend->lookup_take();
  if (!req) return;
  if (host.get_option("ai_no_log")) {
    backend->lookup_put(req->id, std::nullopt, std::nullopt, {});
    return;
  }
  const std::string dict = host.config().get_string("translator/dictionary").value_or("zavo");
  const std::vector<std::string> chars = utf8_chars(req->text);
  const int32_t p = req->pos;
  const int32_t windows[7][3] = {{p, p + 1, 6}, {p, p + 2, 6}, {p - 1, p + 1, 6}, {p, p + 3, 3},
                                 {p - 1, p + 2, 3}, {p - 2, p + 1, 3}, {p, p + 4, 3}};
  int32_t q = 0;
  std::optional<std::pair<int32_t, int32_t>> span;
  std::vector<std::string> answer;
  for (const auto& w : windows) {
    const int32_t start = w[0], end = w[1], keep = w[2];
    if (start >= 0 && start < end && end <= static_cast<int32_t>(chars.size())) {
      std::vector<std::vector<std::string>> codes;
      std::string own;
      bool usable = true;
      for (int32_t i = start; i < end && usable; ++i) {
        const std::string& ch = chars[static_cast<size_t>(i)];
        own += ch;
        if (ch.size() != 3 || !has_cjk3(ch)) {
          usable = false;
          break;
        }
        const auto r = host.reverse_lookup(dict, ch);
        if (!r || r->empty()) {
          usable = false;
          break;
        }
        std::vector<std::string> runs;
        std::string run;
        for (char c : *r + " ") {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
          if (c >= 'a' && c <= 'z') {
            run.push_back(c);
          } else if (!run.empty()) {
            if (std::find(runs.begin(), runs.end(), run) == runs.end() && runs.size() < 3)
              runs.push_back(run);
            run.clear();
          }
        }
        if (runs.empty()) usable = false;
        codes.push_back(std::move(runs));
      }
      std::vector<std::string> list;
      if (usable) {
        const size_t width = static_cast<size_t>(end - start);
        std::vector<size_t> pick(codes.size(), 0);
        while (q < 40) {
          ++q;
          std::string code;
          for (size_t i = 0; i < codes.size(); ++i) code += codes[i][pick[i]];
          bool ran = false;
          const auto found = host.query(code, QuerySegment::whole, 80, ran);
          std::vector<std::string> kept;
          for (const auto& c : found)
            if (c.end == code.size() && utf8_len(c.text) == static_cast<int32_t>(width))
              kept.push_back(c.text);
          if (std::find(kept.begin(), kept.end(), own) != kept.end()) {
            std::vector<std::string> l{own};
            for (const auto& t : kept)
              if (std::find(l.begin(), l.end(), t) == l.end() && l.size() < 9) l.push_back(t);
            if (l.size() >= 2) {
              list = std::move(l);
              break;
            }
          }
          size_t k = codes.size();
          while (k-- > 0) {
            if (++pick[k] < codes[k].size()) break;
            pick[k] = 0;
          }
          if (k == static_cast<size_t>(-1)) break;
        }
      }
      if (!list.empty()) {
        const size_t n = std::min(list.size(), static_cast<size_t>(keep + 1));
        if (!span) {
          span = std::make_pair(start, end);
          answer.assign(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
        } else {
          for (size_t i = 1; i < n; ++i)
            answer.push_back("\x01" + std::to_string(start) + ":" + std::to_string(end) + ":" +
                             list[i]);
        }
      }
    }
    if (q > 39) break;
  }
  if (span) {
    backend->lookup_put(req->id, span->first, span->second, answer);
  } else {
    backend->lookup_put(req->id, std::nullopt, std::nullopt, {});
  }
}

}  // namespace zavo::logic
