#include "core/api/seams/services.h"

namespace zavo::input::services {

bool settings_read_bool(const std::string&, const std::string&, bool fallback) { return fallback; }
bool settings_migrate(const std::string&) { return false; }
bool settings_sync_grammar_patch(const std::string&, const std::string&) { return false; }
bool dict_pack_reconcile(const std::string&, const std::string&) { return false; }
bool dicts_prepare(const std::string&) { return false; }
bool dicts_read_pending(const std::string&) { return false; }
bool dicts_is_probe_session(unsigned long long) { return false; }
bool dicts_consume_full_check(const std::string&) { return false; }
int dicts_verify_after_deploy(const void*, const std::string&, const std::string&, void*) {
  return 0;
}

}  // namespace zavo::input::services
