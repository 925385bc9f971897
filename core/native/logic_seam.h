// Stand-ins for the reranking logic's per-session objects and the in-process AI backend, with the
// interfaces the native session calls. Each passes the session through unchanged: no key is taken
// and the menu keeps librime's order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/cand.h"
#include "core/logic/overrides.h"
#include "core/logic/records.h"
#include "core/logic/session_host.h"
#include "core/pipeline/entry.h"

namespace zavo::input::native::logic_seam {

using logic::AiBackend;
using logic::Cand;
using logic::KeyInfo;
using logic::SelectQuery;
using logic::SessionHost;
using logic::SessionState;

// The process's AI backend; never null.
AiBackend* ai_backend();
void ai_set_log_dir(const std::string& dir);

class RerankProcessor {
 public:
  RerankProcessor(SessionHost& host, SessionState& state, AiBackend* backend) {}
  void init() {}
  void fini() {}
  // 0 rejected, 1 accepted, 2 no-op.
  int process_key(const KeyInfo& key) { return 2; }
  std::optional<std::string> take_revised() { return std::nullopt; }
  int64_t undo_seconds() const { return 0; }
  void on_select(const SelectQuery& query) {}
  void on_commit() {}
  void on_option(const std::string& name) {}
  void host_edit(int kind, int amount) {}
  static void reset_globals() {}
};

class AppContext {
 public:
  AppContext(SessionHost& host, SessionState& state, AiBackend* backend) {}
  void init() {}
  int process_key(const KeyInfo& key) { return 2; }
  void on_edit() {}
  void on_commit() {}
  void on_option(const std::string& name) {}
};

class RerankFilter {
 public:
  using SourceFn = std::function<std::optional<Cand>()>;
  RerankFilter(SessionHost& host, SessionState& state, AiBackend* backend) {}
  // The head of the menu: the first candidate, as it came.
  std::vector<Cand> begin(const SourceFn& source);
  bool keep_tail(const Cand& cand) { return true; }
};

std::string session_context(SessionHost& host, SessionState& state, AiBackend* backend,
                            const std::string& text);

// Whether the model combination the override values select can load for the schema; the
// reranking logic asks the installed check before it hands model paths to the backend.
using LumericCheck =
    std::function<bool(const std::string& schema, const logic::RuntimeOverrides::Snapshot& snap)>;
void set_lumeric_check(LumericCheck check);
// The installed check's answer; false without one.
bool lumeric_ready(const std::string& schema, const logic::RuntimeOverrides::Snapshot& snap);
// The model-combination service: without model files nothing is ready.
bool lumeric_load_ready(const std::string& schema, const logic::OverrideMap& values);

}  // namespace zavo::input::native::logic_seam

namespace zavo::input::native::logic_seam {
// The cold-word store's check: true when the text is a cold word for the code; empty until
// cold words exist.
using ColdWordCheck = std::function<bool(const std::string&, const std::string&)>;
ColdWordCheck make_cold_word_check(const std::string& user_dir);
// Removes the reranker's own candidates that the check calls cold for their code (the
// candidate's preedit, else `code`); menu and tool entries are the cold-word filter's.
void drop_cold_generated(std::vector<pipeline::Entry>& entries, const ColdWordCheck& check,
                         const std::string& code);
}  // namespace zavo::input::native::logic_seam
