/*
 * Passes the core's calls on to the settings, dictionary, pack and model services behind an
 * interface of plain types. Most functions forward their arguments unchanged. Finishing model
 * installs first works out the folder from the active model file, and the pending and verify calls
 * go to a test hook when one is set.
 */
#include "core/api/data_services.h"

#include <mutex>

#include <rime_api.h>

#include "core/logic/files.h"
#include "core/logic/rerank/rerank_processor.h"
#include "core/services/dicts/import.h"
#include "core/services/dicts/pack.h"
#include "core/services/dicts/pipeline.h"
#include "core/services/dicts/verify.h"
#include "core/services/models/install.h"
#include "core/services/settings/catalogue.h"
#include "core/services/settings/import_undo.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/writer.h"

namespace zavo::input::services {

bool settings_read_bool(const std::string& user_dir, const std::string& key, bool fallback) {
  return settings::read_bool(user_dir, key, fallback, settings::kDesktop);
}
bool settings_migrate(const std::string& user_dir) { return settings::migrate(user_dir); }
bool settings_recover_import(const std::string& user_dir) { return settings::recover_import(user_dir); }
bool settings_sync_grammar_patch(const std::string& user_dir, const std::string& shared_dir) {
  return settings::sync_grammar_patch(user_dir, shared_dir);
}

bool dict_pack_reconcile(const std::string& user_dir, const std::string& shared_dir) {
  return dict_pack::reconcile(user_dir, shared_dir);
}
bool dicts_prepare(const std::string& user_dir) { return dicts::prepare(user_dir); }
void models_finish_installs(const std::string& user_dir) {
  std::string text;
  if (!zavo::logic::read_file_text(user_dir + "/zavo_active_model.json", text, 65536)) return;
  const std::string model = zavo::logic::RerankProcessor::active_model_field(text, "model_path");
  // Keeps what precedes the last slash: "/models/a/m.bin" gives "/models/a". A bare name, or a
  // file directly under the root, leaves no folder to recover and is skipped.
  const size_t slash = model.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  models::recover_installs(model.substr(0, slash));
}
bool dicts_finish_commit(const std::string& user_dir, const std::string& shared_dir) {
  return dicts::finish_commit(user_dir, shared_dir);
}
namespace {
// Read and replaced without a lock, so tests must set the hooks before other threads call in.
DictsHooks& hooks() {
  static DictsHooks* instance = new DictsHooks;
  return *instance;
}
}  // namespace

// Replaces the whole set, so passing an empty DictsHooks brings the real services back.
void set_dicts_hooks_for_test(DictsHooks h) { hooks() = std::move(h); }

bool dicts_read_pending(const std::string& user_dir) {
  if (hooks().read_pending) return hooks().read_pending(user_dir);
  // Required by the call but dropped here; callers learn only whether something is pending.
  dicts::Pending pending;
  return dicts::read_pending(user_dir, &pending);
}
void dicts_release_install(const std::string& user_dir) { dicts::release_install(user_dir); }
bool dicts_install_held_elsewhere(const std::string& user_dir) {
  return dicts::install_held_elsewhere(user_dir);
}
bool dicts_is_probe_session(unsigned long long session_id) {
  return dicts::is_probe_session(session_id);
}
bool dicts_consume_full_check(const std::string& user_dir) {
  return dicts::consume_full_check(user_dir);
}
int dicts_verify_after_deploy(const void* rime_api, const std::string& user_dir,
                              const std::string& schema_id, void* api_mutex,
                              const std::atomic<bool>* stop) {
  // The hook's number is returned as it is, so it must follow the codes 0 to 3 given in the
  // header.
  if (hooks().verify_after_deploy) return hooks().verify_after_deploy(user_dir);
  // The casts check nothing: rime_api must point to a RimeApi and api_mutex to a std::mutex. The
  // service's enum values must keep matching the header's numbers.
  return static_cast<int>(dicts::verify_after_deploy(
      static_cast<RimeApi*>(const_cast<void*>(rime_api)), user_dir, schema_id,
      static_cast<std::mutex*>(api_mutex), stop));
}

}  // namespace zavo::input::services
