#include "core/api/data_services.h"

#include <mutex>

#include <rime_api.h>

#include "core/services/dicts/pack.h"
#include "core/services/dicts/pipeline.h"
#include "core/services/dicts/verify.h"
#include "core/services/settings/catalogue.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/writer.h"

namespace zavo::input::services {

bool settings_read_bool(const std::string& user_dir, const std::string& key, bool fallback) {
  return settings::read_bool(user_dir, key, fallback, settings::kDesktop);
}
bool settings_migrate(const std::string& user_dir) { return settings::migrate(user_dir); }
bool settings_sync_grammar_patch(const std::string& user_dir, const std::string& shared_dir) {
  return settings::sync_grammar_patch(user_dir, shared_dir);
}

bool dict_pack_reconcile(const std::string& user_dir, const std::string& shared_dir) {
  return dict_pack::reconcile(user_dir, shared_dir);
}
bool dicts_prepare(const std::string& user_dir) { return dicts::prepare(user_dir); }
namespace {
DictsHooks& hooks() {
  static DictsHooks* instance = new DictsHooks;
  return *instance;
}
}  // namespace

void set_dicts_hooks_for_test(DictsHooks h) { hooks() = std::move(h); }

bool dicts_read_pending(const std::string& user_dir) {
  if (hooks().read_pending) return hooks().read_pending(user_dir);
  dicts::Pending pending;
  return dicts::read_pending(user_dir, &pending);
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
  if (hooks().verify_after_deploy) return hooks().verify_after_deploy(user_dir);
  return static_cast<int>(dicts::verify_after_deploy(
      static_cast<RimeApi*>(const_cast<void*>(rime_api)), user_dir, schema_id,
      static_cast<std::mutex*>(api_mutex), stop));
}

}  // namespace zavo::input::services
