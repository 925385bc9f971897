#include "core/api/seams/services.h"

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

// Dictionary installation and packs are not served yet: nothing is ever pending.
bool dict_pack_reconcile(const std::string&, const std::string&) { return false; }
bool dicts_prepare(const std::string&) { return false; }
namespace {
DictsHooks& hooks() {
  static DictsHooks* instance = new DictsHooks;
  return *instance;
}
}  // namespace

void set_dicts_hooks_for_test(DictsHooks h) { hooks() = std::move(h); }

bool dicts_read_pending(const std::string& user_dir) {
  return hooks().read_pending ? hooks().read_pending(user_dir) : false;
}
bool dicts_is_probe_session(unsigned long long) { return false; }
bool dicts_consume_full_check(const std::string&) { return false; }
int dicts_verify_after_deploy(const void*, const std::string& user_dir, const std::string&, void*) {
  return hooks().verify_after_deploy ? hooks().verify_after_deploy(user_dir) : 0;
}

}  // namespace zavo::input::services
