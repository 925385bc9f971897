#include "core/logic/rerank/app_context.h"

#include "core/logic/edit.h"
#include "core/logic/rerank/rerank_filter.h"
#include "core/logic/text.h"

namespace zavo::logic {

AppContext::AppContext(SessionHost& h, SessionState& s, AiBackend* b)
    : host(h), state(s), backend(b) {}

void AppContext::init() {
  state.app_ctx_on = true;
  const auto src = host.config().get_string("llm_rerank/context_source");
  state.ctx_from_history = src && *src == "history";
}

std::optional<std::string> AppContext::app_context_text(const std::string& extra) {
  if (state.ctx_from_history || !backend || !backend->has_host_context()) return std::nullopt;
  const auto ctx = backend->llm_context();
  if (!ctx || (ctx->empty() && extra.empty())) return std::nullopt;
  std::string t = clean_context(
      state.formula_context.map(host, strip_spaces(append_commit_once(*ctx, extra))), 128);
  if (han_count(t) > 1) return t;
  return std::nullopt;
}

void AppContext::prepare_text(const std::string& text) {
  if (!backend) return;
  const std::string p = strip_spaces(text);
  const int64_t now = now_sec();
  // A clock set back counts as time gone by.
  const bool stale = now - state.app_prepared_at > 29 || now < state.app_prepared_at;
  if (state.app_prepared && *state.app_prepared == p && !stale) return;
  if (backend->prepare(p)) {
    state.app_prepared = p;
    state.app_prepared_at = now;
  }
}

void AppContext::on_option(const std::string& name) {
  if (name == "ai_ctx_reset") {
    if (host.get_option(name)) {
      state.app_prepared.reset();
      state.app_prepared_at = 0;
    }
  } else if (name == "ai_ctx_prepare") {
    if (!host.get_option(name)) return;
    host.set_option(name, false);
    if (!host.input().empty() || host.get_option("ascii_mode") || !host.get_option("ai_rerank"))
      return;
    if (auto t = app_context_text("")) prepare_text(*t);
  }
}

void AppContext::on_edit() {
  state.formula_context.clear();
  if (backend && host.get_option("ai_rerank")) backend->edit_reset_context();
}

void AppContext::on_commit() {
  if (!backend || !host.get_option("ai_rerank")) return;
  if (!host.get_option("ascii_mode")) {
    const auto text = host.commit_text();
    if (text && !text->empty()) prepare_text(session_context(host, state, backend, *text));
  }
  backend->kick_context();
}

int32_t AppContext::process_key(const KeyInfo& key) {
  if (key.release || !backend || !host.get_option("ai_rerank")) return 2;
  if (backend->click_happened()) {
    state.formula_context.clear();
    host.set_option("ai_ctx_reset", true);
    backend->edit_reset_context();
  }
  if (backend->fg_changed()) {
    state.formula_context.clear();
    host.set_option("ai_ctx_reset", true);
  }
  const bool empty = host.input().empty();
  if (empty && app_ctx_edit_key(key.repr)) {
    state.formula_context.clear();
    backend->edit_reset_context();
  }
  if (host.get_option("ascii_mode")) {
    if (empty && !key.ctrl && !key.alt && key.keycode >= 32 && key.keycode <= 126) {
      state.formula_context.clear();
      backend->invalidate_context();
    }
    return 2;
  }
  prepare_text(session_context(host, state, backend, host.confirmed_text()));
  if (!backend->is_ready()) state.app_prepared.reset();
  return 2;
}

}  // namespace zavo::logic
