// What the core's C interface uses of the core data services (settings, dictionaries,
// dictionary packs).
#pragma once

#include <functional>
#include <atomic>
#include <string>

namespace zavo::input::services {

// A boolean setting for the user data directory, or `fallback` when it is not stored.
bool settings_read_bool(const std::string& user_dir, const std::string& key, bool fallback);
// Migrates older settings files; true when librime must rebuild.
bool settings_migrate(const std::string& user_dir);
// Undoes a settings import the settings program did not finish; true when one was undone.
bool settings_recover_import(const std::string& user_dir);
// Rewrites the grammar patch from the settings; true when the file changed.
bool settings_sync_grammar_patch(const std::string& user_dir, const std::string& shared_dir);
bool dict_pack_reconcile(const std::string& user_dir, const std::string& shared_dir);
bool dicts_prepare(const std::string& user_dir);
// Finishes a model install killed between the model and its vocabulary, in the folder of the
// active model, before anything loads the pair.
void models_finish_installs(const std::string& user_dir);
// Finishes an import commit cut short and sweeps the temporary files of killed writes.
bool dicts_finish_commit(const std::string& user_dir, const std::string& shared_dir);
bool dicts_read_pending(const std::string& user_dir);
// Lets another process install and check the word lists once this core is gone (its pending
// installation, unchecked, is then recovered as interrupted).
void dicts_release_install(const std::string& user_dir);
// Another process installs a word list in the folder now.
bool dicts_install_held_elsewhere(const std::string& user_dir);
bool dicts_is_probe_session(unsigned long long session_id);
bool dicts_consume_full_check(const std::string& user_dir);
// 0 nothing pending, 1 committed, 2 rolled back (full check marked), 3 failed.
int dicts_verify_after_deploy(const void* rime_api, const std::string& user_dir,
                              const std::string& schema_id, void* api_mutex,
                              const std::atomic<bool>* stop = nullptr);

// Tests stand in for dictionary installation with these; empty members reach the real service.
struct DictsHooks {
  std::function<bool(const std::string& user_dir)> read_pending;
  std::function<int(const std::string& user_dir)> verify_after_deploy;
};
void set_dicts_hooks_for_test(DictsHooks hooks);

}  // namespace zavo::input::services
