/*
 * Keeps one process-wide record of the text before the cursor for the session that is bound, with
 * one mutex around each access. Binding and host updates fill it, and pick hands out a copy of the
 * text. An invalidation drops the text and also blocks a re-bind by the same session from
 * restoring it, until a host update arrives or the binding changes. Updates and unbinds from a
 * session that is not bound change nothing.
 */
#include "core/api/ctxlink.h"

#include <mutex>

#include "core/pipeline/engine/engine.h"
#include "core/native/native_session.h"


namespace zavo::input {
namespace {

struct HostContextState {
  std::mutex mutex;
  const ZavoSession* bound = nullptr;
  std::string app_id;
  bool secure_input = false;
  bool has_text = false;
  int32_t source = 0;
  std::string text;
  bool fg_changed = false;
  bool invalidated = false;

  void drop_text() {
    has_text = false;
    source = 0;
    text.clear();
  }
};

// Never freed, so a call made while the process exits still finds a live mutex.
HostContextState& link() {
  static HostContextState* instance = new HostContextState;
  return *instance;
}

}  // namespace

void ctxlink_bind_session(const ZavoSession* owner, const std::string& app_id, bool secure,
                          int32_t source, const std::string& text, bool check_app) {
  auto& s = link();
  std::lock_guard lock(s.mutex);
  // Must run before the bound fields are overwritten below. The flag then stays set until
  // fg_changed() reads it.
  if (check_app && (owner != s.bound || app_id != s.app_id)) s.fg_changed = true;
  // A re-bind by the same owner keeps the invalidation, so text sent along with it is dropped
  // below.
  if (owner != s.bound) s.invalidated = false;
  s.bound = owner;
  s.app_id = app_id;
  s.secure_input = secure;
  if (!secure && source != 0 && !text.empty() && !s.invalidated) {
    s.has_text = true;
    s.source = source;
    s.text = text;
  } else {
    s.drop_text();
  }
}

void ctxlink_update_host_context(const ZavoSession* owner, bool secure, int32_t source,
                                 const std::string& text) {
  auto& s = link();
  {
    std::lock_guard lock(s.mutex);
    if (owner != s.bound) return;
    s.invalidated = false;
    s.secure_input = secure;
    if (secure || source == 0 || text.empty()) {
      s.drop_text();
      return;
    }
    s.has_text = true;
    s.source = source;
    s.text = text;
  }
  // Warm the model's context ahead of the first key, outside the lock.
  if (!native::can_prepare_raw_context()) return;
  // The size counts bytes: one three-byte Chinese character (3) is too short, two (6) are enough.
  std::string compact;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') compact += c;
  if (compact.size() > 5) zavo::shared_engine().prepare(compact);
}

void ctxlink_unbind_session(const ZavoSession* owner) {
  auto& s = link();
  std::lock_guard lock(s.mutex);
  if (owner != s.bound) return;
  s.bound = nullptr;
  s.app_id.clear();
  s.invalidated = false;
  s.secure_input = false;
  s.drop_text();
}

std::string ctxlink_host_text(const ZavoSession* owner) {
  auto& s = link();
  std::lock_guard lock(s.mutex);
  return owner == s.bound && s.has_text ? s.text : std::string();
}

}  // namespace zavo::input

namespace zavo::ctxlink {

bool pick(std::string& text_out, std::string& source_out) {
  auto& s = zavo::input::link();
  std::lock_guard lock(s.mutex);
  // The source range also protects the index below: source 2 reads kNames[1], "uia".
  if (s.secure_input || !s.has_text || s.text.empty() || s.source < 1 || s.source > 3)
    return false;
  static const char* const kNames[] = {"ax", "uia", "tsf"};
  text_out = s.text;
  source_out = kNames[s.source - 1];
  return true;
}

void invalidate() {
  auto& s = zavo::input::link();
  std::lock_guard lock(s.mutex);
  s.has_text = false;
  s.invalidated = true;
  s.text.clear();
}

bool fg_changed() {
  auto& s = zavo::input::link();
  std::lock_guard lock(s.mutex);
  // Read and cleared under one lock, so two callers cannot both receive the same change.
  const bool changed = s.fg_changed;
  s.fg_changed = false;
  return changed;
}

}  // namespace zavo::ctxlink
