#pragma once

// The opt-in record of how the user types ("input_log.jsonl", only while "input_log.enabled"
// exists at start): Chinese commits, selections and where the context was cut. Latin text is never
// written, only marked.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/logic/json.h"
#include "core/logic/records.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

class InputLog {
 public:
  static std::unique_ptr<InputLog> attach(const std::string& user_dir, int32_t keep_days,
                                          const std::vector<CommitRecord>& history, bool no_log);

  void on_commit(const std::vector<CommitRecord>& history, bool no_log);
  void on_key(const std::vector<CommitRecord>& history, const std::string& input,
              const std::string& key, bool ascii_mode, bool no_log);
  void on_select(const std::vector<CommitRecord>& history, const std::optional<Selection>& sel,
                 bool ai, bool no_log);
  void note_reset(bool no_log, const SessionState& state);

  void write(JValue record, bool no_log);
  void flush_commits(const std::vector<CommitRecord>& history, bool baseline, bool no_log);
  static bool alnum_only(const std::string& text, bool& valid);
  static bool is_nav(const std::string& key);
  static bool harmless_mod(const std::string& key);

  std::string path;
  std::string parts_path;
  std::string session;
  uint64_t seq = 0;
  std::vector<CommitRecord> commits;
  bool ascii_noted = false;

 private:
  std::string dir_;
};

}  // namespace zavo::logic
