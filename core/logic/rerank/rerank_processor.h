#pragma once

// The per-session feed of keys, edits, selections, commits and option changes into the reranking
// logic: it keeps the committed-text history that the filter uses as context, hands the model
// configuration to the backend when it changes, and writes the opt-in selection statistics.
// Callers hold the shared logic state's mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logic/ai_backend.h"
#include "core/logic/edit.h"
#include "core/logic/overrides.h"
#include "core/logic/records.h"
#include "core/logic/rerank/input_log.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

// Whether the model combination the override values select is ready for the user directory.
using LumericCheck =
    std::function<bool(const std::string& user_dir, const RuntimeOverrides::Snapshot& snap)>;
void set_lumeric_check(LumericCheck check);

struct LumericCfg {
  bool enabled = false;
  bool single = false;
  std::string model_a, vocab_a, model_b, vocab_b;
  double weight_a = 1.0;
  int32_t schedule = 1;
  std::string signature;
};

class RerankProcessor {
 public:
  RerankProcessor(SessionHost& host, SessionState& state, AiBackend* backend);
  ~RerankProcessor();

  void init();
  void fini();
  static void reset_globals();

  // 0 rejected (to the host application), 1 accepted, 2 no-op (librime goes on).
  int32_t process_key(const KeyInfo& key);
  void host_edit(EditKey kind, int32_t count);
  void on_select(const SelectQuery& query);
  void on_commit();
  void on_option(const std::string& name);
  int32_t undo_seconds() const;
  std::optional<std::string> take_revised();

  void load_llm();
  // The cheap per-key test of whether load_llm has to compare everything.
  void check_model();
  void apply_config(const std::optional<std::string>& selection);
  static bool read_active_model(const std::string& user_dir, std::string& model, std::string& vocab);
  static std::string active_model_field(const std::string& json, const std::string& key);
  static LumericCfg read_lumeric(const std::string& user_dir, RuntimeOverrides::Snapshot* snap);
  static bool read_hw_accel(const SessionHost& host);
  std::optional<bool> daemon_enabled();
  bool align();
  void wire_session();
  std::string model_kind();
  void diag_line(const std::string& text);

  int32_t edit(EditKey kind, const std::vector<CommitRecord>& records, bool prepare);
  bool absorb(const std::vector<CommitRecord>& records, bool bump);
  void trigger_prepare();
  void fix_lookup_option();
  std::string history_text() const;
  void reset_history();

  void choice_memory(const SelectQuery& query);
  void select_stats(const SelectQuery& query);
  void fix_note(const SelectQuery& query);

  SessionHost& host;
  SessionState& state;
  AiBackend* backend;
  bool wired = false;
  std::unique_ptr<InputLog> log;
  bool stats_on = false;
  bool corpus_on = false;
  std::string stats_path, corpus_path, replay_path;
  double anchor_rate = 0.1;
  std::string model_kind_text = "-";
  int64_t model_kind_at = 0;
  std::string last_stats_key;
  int64_t last_stats_at = 0;
  int64_t base_at = 0;
  int32_t corpus_seq = 0;
  std::optional<std::string> last_corpus_id;
  int64_t last_corpus_at = 0;
  std::optional<std::string> last_commit_text;
  int64_t last_commit_at = 0;
  std::optional<std::string> revised;
  int32_t select_count = 0;
  bool align_pending = false;
  int32_t align_tries = 0;
  int64_t align_tick = 0;
  int64_t align_deadline = 0;

 private:
  // Appends with the rotation of the selection files (2 MiB).
  void append_rotating(const std::string& path, const std::string& text, bool archive);
};

}  // namespace zavo::logic
