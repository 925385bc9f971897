#pragma once

// Keeps the model's context in step with the host application: offers the host's text to the
// backend ahead of typing and tells it when that text changed under it. All state lives in the
// session state. Callers hold the shared logic state's mutex.

#include <cstdint>
#include <optional>
#include <string>

#include "core/logic/ai_backend.h"
#include "core/logic/records.h"
#include "core/logic/session_host.h"

namespace zavo::logic {

class AppContext {
 public:
  AppContext(SessionHost& host, SessionState& state, AiBackend* backend);
  void init();
  std::optional<std::string> app_context_text(const std::string& extra);
  void prepare_text(const std::string& text);
  void on_option(const std::string& name);
  void on_edit();
  void on_commit();
  // Always 2: librime goes on.
  int32_t process_key(const KeyInfo& key);

  SessionHost& host;
  SessionState& state;
  AiBackend* backend;
};

}  // namespace zavo::logic
