#include "core/logic/rerank/rerank_filter.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "core/logic/edit.h"
#include "core/logic/files.h"
#include "core/logic/filter_config_cache.h"
#include "core/logic/rerank/pass.h"
#include "core/logic/text.h"

namespace zavo::logic {

namespace {

bool is_custom_emoji(const Cand& c) {
  return c.type == "emoji_custom_head" || c.type == "emoji_custom";
}

struct MappedCand {
  Cand cand;
  std::string anchor;
  bool head = false;
};

// Puts the backend's budget and the pass flag back however the pass ends.
class PassGuard {
 public:
  PassGuard(AiBackend* backend, SessionState& state) : backend_(backend), state_(state) {}
  ~PassGuard() {
    state_.in_rerank = false;
    if (backend_ && saved_) backend_->set_budget_ms(*saved_);
  }
  void lower(double ms) {
    if (!saved_) saved_ = backend_->budget_ms();
    backend_->set_budget_ms(ms);
  }
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;

 private:
  AiBackend* backend_;
  SessionState& state_;
  std::optional<double> saved_;
};

bool plausible_syllable_input(const std::string& in) {
  if (in.size() < 2 || in.size() > 12) return false;
  const char c0 = in[0];
  if (c0 < 'a' || c0 > 'z' || c0 == 'i' || c0 == 'u' || c0 == 'v') return false;
  for (char c : in)
    if (!((c >= 'a' && c <= 'z') || c == '\'')) return false;
  return true;
}

bool plain_letters(const std::string& in, size_t min) {
  if (in.size() < min) return false;
  for (char c : in)
    if (!((c >= 'a' && c <= 'z') || c == '\'')) return false;
  return true;
}

DiagWriter& diag_writer() {
  static DiagWriter writer;
  return writer;
}

}  // namespace

void set_diag_writer(DiagWriter writer) {
  std::lock_guard lock(shared().mutex);
  diag_writer() = std::move(writer);
}

uint32_t fnv1a32(std::string_view s) {
  uint32_t h = 0x811c9dc5u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

RerankFilter::RerankFilter(SessionHost& h, SessionState& s, AiBackend* b)
    : host(h), state(s), backend(b) {}

const FilterConfig& RerankFilter::config() {
  const FilterConfig& cfg = cached_filter_config(host);
  current_config = &cfg;
  if (cfg.dictionary && *cfg.dictionary != shared().dictionary) shared().dictionary = *cfg.dictionary;
  return cfg;
}

void RerankFilter::reset_configs() { logic::reset_configs(); }

std::string RerankFilter::context_text() {
  return session_context(host, state, backend, host.confirmed_text());
}

bool RerankFilter::is_fuzzy(const Cand& cand, const std::string& input) {
  const FilterConfig& cfg = config();
  if (cfg.fuzzy_penalty <= 0) return false;
  Impl impl(*this, cfg);
  return impl.fuzzy_raw(cand, input);
}

bool RerankFilter::keep_tail_long(const Cand& c) {
  const FilterConfig& cfg = current_config ? *current_config : config();
  if (c.type != "sentence" || c.end != last_input.size()) return true;
  if (cfg.sentence_keep >= 1) {
    const int32_t n = sentence_seen++;
    if (n >= cfg.sentence_keep) return false;
  }
  if (cfg.long_sentence_keep <= 0) return true;
  if (std::max<int32_t>(0, utf8_len(c.text)) < cfg.long_sentence_chars) return true;
  const int32_t n = long_sentence_seen++;
  return n < cfg.long_sentence_keep;
}

bool RerankFilter::keep_tail(const Cand& c) {
  if (glyph_guard_on && shared().glyphs.bad(c.text)) return false;
  return keep_tail_long(c);
}

std::vector<Cand> RerankFilter::begin(const Source& source) {
  const double began_ms = now_ms();
  const FilterConfig& cfg = config();
  Shared& sh = shared();
  const bool stuck = state.in_rerank;
  const std::string user_dir = host.user_dir();

  sh.glyphs.set_user_dir(user_dir);
  sh.glyphs.refresh(false);
  glyph_guard_on = sh.glyphs.count() > 0;

  Impl impl(*this, cfg);
  if (sh.select_details || (backend && backend->has_fix_note())) impl.flags.trace = JValue::object();

  std::vector<Cand> native;
  const size_t limit = cfg.scan_limit > 0 ? static_cast<size_t>(cfg.scan_limit) : 0;
  native.reserve(std::min<size_t>(limit, 256));
  while (native.size() < limit) {
    std::optional<Cand> c = source();
    if (!c) break;
    if (glyph_guard_on && sh.glyphs.bad(c->text)) continue;
    native.push_back(std::move(*c));
  }

  // What the records and the statistics keep of the pulled list, taken before the pass moves
  // its candidates away.
  auto info = std::make_shared<SelectInfo>();
  info->orig_texts.reserve(native.size());
  for (const Cand& c : native) info->orig_texts.push_back(c.text);
  info->orig_count = static_cast<int32_t>(native.size());
  info->of = native.empty() ? std::string() : native.front().text;
  const size_t native_count = native.size();
  std::string type_text;
  {
    std::map<std::string, int> types;
    for (const auto& c : native) ++types[c.type.empty() ? "?" : c.type];
    for (const auto& [t, n] : types) {
      if (!type_text.empty()) type_text += ",";
      type_text += t + ":" + std::to_string(n);
    }
  }

  std::vector<Cand> menu;
  std::vector<Cand> ordinary;
  bool ok = false;
  size_t pinned_count = 0;
  std::vector<MappedCand> mapped;
  {
    PassGuard guard(backend, state);
    const bool refresh = host.get_option("_zavo_refresh");
    if (state.refresh_option && *state.refresh_option != refresh && backend) {
      guard.lower(10.0);
      impl.lattice_budget_ms = 10;
    } else if (cfg.score_budget_ms >= 1 && backend) {
      guard.lower(cfg.score_budget_ms);
    }
    state.refresh_option = refresh;
    const int64_t timeouts0 = backend ? backend->timeouts() : 0;

    while (pinned_count < native.size() && native[pinned_count].pinned) ++pinned_count;
    ordinary.reserve(native.size() - pinned_count);
    // Only the pinned head is read again; the rest moves into the pass.
    for (size_t i = pinned_count; i < native.size(); ++i) {
      if (is_custom_emoji(native[i])) {
        const bool head = native[i].type == "emoji_custom_head";
        mapped.push_back({std::move(native[i]),
                          ordinary.empty() ? std::string() : ordinary.back().text, head});
      } else {
        ordinary.push_back(std::move(native[i]));
      }
    }
    native.resize(pinned_count);

    impl.head_pinned = pinned_count > 0;
    state.in_rerank = true;
    std::string failure;
    try {
      menu = impl.inner(ordinary);
      ok = true;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      // Whatever a callee throws must not cross into librime.
      failure = "unknown exception";
    }
    if (!ok && cfg.debug_latency)
      impl.append_line("llm_errors.txt", rerank_text::now_hms("%H:%M:%S") + " " + failure);
    state.in_rerank = false;
    host.set_property("_zavo_stale",
                      backend && backend->timeouts() > timeouts0 ? std::string("1") : std::string());
  }

  if (!ok || menu.empty()) menu = std::move(ordinary);
  int32_t post_head = 0;
  const std::string input = host.input();
  const bool plain_view = !impl.view.scheme && !impl.view.t9;

  if (ok && cfg.mixed_lower && backend && plain_view && host.get_option("ai_rerank") &&
      plain_letters(input, 3)) {
    if (auto m = impl.mixed_insert(menu, input, true)) {
      post_head = (!menu.empty() && !m->empty() && menu.front().text != m->front().text) ? 1 : 0;
      menu = std::move(*m);
    }
  }

  if (!cfg.typo && backend && backend->is_daemon()) {
    state.typo_result.reset();
    backend->release_typo();
  } else if (ok && cfg.typo && backend && plain_view && host.get_option("ai_rerank")) {
    backend->want_typo();
    if (auto m = impl.typo_insert(menu, input, now_ms() - began_ms)) {
      menu = std::move(*m);
      post_head = 2;
    }
  }

  if (pinned_count > 0) {
    std::vector<Cand> out(native.begin(), native.begin() + pinned_count);
    for (auto& c : menu) {
      if (c.index < 0 &&
          std::any_of(native.begin(), native.begin() + pinned_count,
                      [&](const Cand& p) { return p.text == c.text; }))
        continue;
      out.push_back(std::move(c));
    }
    menu = std::move(out);
  }

  for (const MappedCand& m : mapped) {
    size_t p;
    if (m.head || menu.empty()) {
      p = menu.empty() ? 0 : 1;
      while (p < menu.size() && menu[p].type == "emoji_custom_head") ++p;
    } else {
      p = menu.size();
      for (size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].text != m.anchor) continue;
        p = i + 1;
        while (p < menu.size() && menu[p].type == "emoji_custom") ++p;
        break;
      }
    }
    bool earlier = false;
    for (size_t i = 0; i < p && i < menu.size(); ++i) earlier = earlier || menu[i].text == m.cand.text;
    if (earlier) continue;
    for (size_t i = menu.size(); i-- > p;)
      if (menu[i].text == m.cand.text) menu.erase(menu.begin() + static_cast<std::ptrdiff_t>(i));
    menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(std::min(p, menu.size())), m.cand);
  }

  last_input = input;
  long_sentence_seen = 0;
  sentence_seen = 0;
  {
    // In place, each candidate judged once and in order (the sentence counts depend on it).
    size_t kept = 0;
    for (size_t i = 0; i < menu.size(); ++i) {
      if (!keep_tail_long(menu[i])) continue;
      if (glyph_guard_on && sh.glyphs.bad(menu[i].text)) continue;
      if (kept != i) menu[kept] = std::move(menu[i]);
      ++kept;
    }
    menu.erase(menu.begin() + static_cast<std::ptrdiff_t>(kept), menu.end());
  }

  info->input = input;
  info->finals.reserve(menu.size());
  for (size_t i = 0; i < menu.size(); ++i) info->add_final(menu[i].text, static_cast<int32_t>(i + 1));
  info->s1 = impl.flags.s1.empty() ? "-" : impl.flags.s1;
  info->label2 = impl.flags.label2.empty() ? "-" : impl.flags.label2;
  info->ft = menu.empty() ? std::string() : menu.front().text;
  info->post_head = post_head;
  info->gated = impl.flags.gated;
  info->gate_aux = impl.flags.top_slot;
  info->alt_head = impl.flags.base_top;
  if (ok && impl.flags.trace) {
    if (pinned_count > 0 || !mapped.empty())
      impl.flags.trace->set("pinned", (!menu.empty() && menu.front().pinned) ? 1 : 0);
    info->rp = std::move(impl.flags.trace);
    info->nats = std::move(impl.flags.nats);
    info->replayable = impl.flags.replayable;
  }
  info->created_at = now_sec();
  info->prev = sh.pairs.prev(std::nullopt);
  state.select_info = info;

  char line[512];
  std::snprintf(line, sizeof line, "%s len=%zu native=%zu(%s) cap=%zu ok=%d stuck=%d exhausted=%d",
                rerank_text::now_hms("%H:%M:%S").c_str(), input.size(), native_count,
                type_text.c_str(), menu.size(), ok ? 1 : 0, stuck ? 1 : 0,
                native_count < limit ? 1 : 0);
  if (sh.stats_ring.size() != 16) sh.stats_ring.resize(16);
  sh.stats_ring[static_cast<size_t>(sh.stats_next) % 16] = line;
  sh.stats_next = (sh.stats_next + 1) % 16;

  if (plausible_syllable_input(input)) {
    const char* anomaly = stuck ? "stuck" : native_count <= 2 ? "native" : menu.size() <= 2 ? "cap" : nullptr;
    const int64_t now = now_sec();
    // A clock set back counts as time gone by.
    const bool spaced = now - sh.anomaly_at >= 30 || now < sh.anomaly_at;
    if (anomaly && sh.anomaly_count <= 199 && spaced && !user_dir.empty()) {
      sh.anomaly_at = now;
      ++sh.anomaly_count;
      std::string text = "=== " + rerank_text::now_hms("%m-%d %H:%M:%S") + " lua anomaly=" +
                         anomaly + " " + line + "\n" +
                         "recent filter calls (oldest first): time input_len native(types) cap ok "
                         "stuck exhausted\n";
      for (int i = 0; i < 16; ++i) {
        const std::string& slot = sh.stats_ring[static_cast<size_t>((sh.stats_next + i) % 16)];
        if (!slot.empty()) text += "  " + slot + "\n";
      }
      if (diag_writer()) {
        diag_writer()(user_dir, text);
      } else {
        append_text(user_dir + "/zavo_diag.txt", text);
      }
    }
  }

  if (state.rerank_state) {
    RerankState& rs = *state.rerank_state;
    if (!rs.top || rs.top->input != last_input) rs.prev_top = rs.top;
    if (!menu.empty()) {
      rs.top = RerankState::Top{last_input, menu.front().text, menu.front().end == last_input.size()};
    } else {
      rs.top.reset();
    }
  }
  return menu;
}

std::string session_context(SessionHost& host, SessionState& state, AiBackend* backend,
                            const std::string& text) {
  std::string history;
  for (const auto& h : state.history) history += h;
  if (!state.app_ctx_on) return state.formula_context.map(host, append_commit_once(history, text));
  if (backend && !state.ctx_from_history && backend->has_host_context()) {
    if (auto ctx = backend->llm_context(); ctx && (!ctx->empty() || !text.empty())) {
      std::string c = strip_spaces(append_commit_once(*ctx, text));
      std::string cleaned = clean_context(state.formula_context.map(host, c), 128);
      if (han_count(cleaned) > 1) return cleaned;
    }
  }
  return clean_context(state.formula_context.map(host, append_commit_once(history, text)), 128);
}

}  // namespace zavo::logic
