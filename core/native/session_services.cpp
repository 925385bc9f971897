/*
 * Holds two process-wide settings, which AI backend is used and whether reranking is passed
 * through, and guards both with the mutex from logic::shared(). The other calls forward their
 * arguments unchanged to the in-process backend, the lumeric service or the cold store, and keep
 * no state here.
 */
#include "core/native/session_services.h"

#include <mutex>

#include "core/logic/shared.h"
#include "core/native/inproc_backend.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/services/models/lumeric.h"

namespace zavo::input::native::session_services {

namespace {
AiBackend* installed_backend = nullptr;
// Kept apart from the pointer because null is a valid choice: after set_ai_backend(nullptr),
// ai_backend() returns null instead of falling back to inproc_backend(). Nothing here sets it back
// to false.
bool installed = false;
bool passthrough = false;
}  // namespace

void set_rerank_passthrough(bool on) {
  std::lock_guard lock(logic::shared().mutex);
  passthrough = on;
}

bool rerank_passthrough() {
  std::lock_guard lock(logic::shared().mutex);
  return passthrough;
}

AiBackend* ai_backend() {
  std::lock_guard lock(logic::shared().mutex);
  return installed ? installed_backend : &inproc_backend();
}

void set_ai_backend(AiBackend* backend) {
  std::lock_guard lock(logic::shared().mutex);
  installed = true;
  installed_backend = backend;
}

void ai_set_log_dir(const std::string& dir) { inproc_set_log_dir(dir); }

bool lumeric_load_ready(const std::string& user_dir, const logic::OverrideMap& values) {
  return lumeric::load_ready(user_dir, values);
}


}  // namespace zavo::input::native::session_services

namespace zavo::input::native::session_services {
ColdWordCheck make_cold_word_check(const std::string& user_dir) {
  return addons::make_cold_word_check(user_dir);
}

void drop_cold_generated(std::vector<pipeline::Entry>& entries, const ColdWordCheck& check,
                         const std::string& code) {
  addons::drop_cold_generated(entries, check, code);
}
}  // namespace zavo::input::native::session_services
