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
bool dicts_read_pending(const std::string&) { return false; }
bool dicts_is_probe_session(unsigned long long) { return false; }
bool dicts_consume_full_check(const std::string&) { return false; }
int dicts_verify_after_deploy(const void*, const std::string&, const std::string&, void*) {
  return 0;
}

}  // namespace zavo::input::services
