#pragma once

// The reranking filter of one menu rebuild: pulls the pipeline's candidates, reorders the group of
// interchangeable Han candidates by the unified score (with the model's scores when a backend is
// there), adds the model's own sentences and records the menu for later selections.
// Callers hold the shared logic state's mutex.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/cand.h"
#include "core/logic/filter_config.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

class RerankFilter {
 public:
  using Source = std::function<std::optional<Cand>()>;
  class Impl;

  RerankFilter(SessionHost& host, SessionState& state, AiBackend* backend);

  // The configuration of the host's schema, loaded once per schema and override version.
  const FilterConfig& config();
  static void reset_configs();

  // The final menu. Never throws what the pass throws: the menu then keeps the pulled order.
  std::vector<Cand> begin(const Source& source);
  // For candidates after the delivered head: at most a few long whole-input sentences pass.
  bool keep_tail(const Cand& cand);
  bool keep_tail_long(const Cand& cand);
  std::string context_text();
  bool is_fuzzy(const Cand& cand, const std::string& input);

  SessionHost& host;
  SessionState& state;
  AiBackend* backend;
  const FilterConfig* current_config = nullptr;
  int32_t long_sentence_seen = 0;
  int32_t sentence_seen = 0;
  std::string last_input;
  bool glyph_guard_on = false;
};

// The left context for the model: the app's text or the session's commits, cleaned.
std::string session_context(SessionHost& host, SessionState& state, AiBackend* backend,
                            const std::string& text);

using ReadingsFn = std::function<std::optional<std::vector<std::string>>(const std::string&)>;
// How the code spells a sentence of Han characters and Latin runs, as space-separated pieces.
std::optional<std::string> mixed_preedit(const std::string& code, const std::string& text,
                                         const ReadingsFn& readings);

// The writer of "zavo_diag.txt" (directory, text) that every part of the core shares; without one
// the filter appends on its own.
using DiagWriter = std::function<bool(const std::string& dir, const std::string& text)>;
void set_diag_writer(DiagWriter writer);

// 32-bit FNV-1a of the bytes, the text hash of the latency line.
uint32_t fnv1a32(std::string_view s);

}  // namespace zavo::logic
