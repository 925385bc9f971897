/*
 * Fills a table of callables that forward dictionary requests to the core through SettingsCore.
 * Each call looks the core up anew, passes its arguments on unchanged and returns the core's
 * status, or 8 when there is no core. Replies come back through the out pointer, and runCore in
 * the header copies them and hands them to the table's free entry.
 */
#include "settings/dicts/dict_core.h"

#include "settings/core/settings_core.h"

namespace zavo::settings::dicts {

std::shared_ptr<const DictCoreCalls> DictCoreCalls::standard() {
  auto calls = std::make_shared<DictCoreCalls>();
  // The core is loaded on first use, so a store made before the library exists still works
  // once it does.
  auto api = []() -> const SettingsCore* {
    // The load error's text is dropped here; callers see only the status.
    std::string error;
    return SettingsCore::get(&error);
  };
  // Each entry keeps its own copy of the captureless api lambda, so the table stays usable after
  // standard() returns.
  calls->list = [api](const char* user, char** out) -> ZavoStatus {
    auto* c = api();
    // On 8 the out pointer is left untouched. runCore starts it at null, so the reply text is
    // empty and failure() ends in "（错误码 8）".
    return c ? c->api().zavo_dicts_list_json(user, out) : 8;
  };
  calls->preview = [api](const char* user, const char* shared, const char* path,
                         char** out) -> ZavoStatus {
    auto* c = api();
    return c ? c->api().zavo_dicts_preview_json(user, shared, path, out) : 8;
  };
  calls->commit = [api](const char* user, const char* shared, const char* token,
                        const char* options, char** out) -> ZavoStatus {
    auto* c = api();
    return c ? c->api().zavo_dicts_commit_json(user, shared, token, options, out) : 8;
  };
  calls->update = [api](const char* user, const char* shared, const char* id, const char* patch,
                        char** out) -> ZavoStatus {
    auto* c = api();
    return c ? c->api().zavo_dicts_update_json(user, shared, id, patch, out) : 8;
  };
  // Takes a scope where most other entries take the shared directory, so the argument orders are
  // not interchangeable; as all are C strings, the compiler would not notice a swap.
  calls->entries = [api](const char* user, const char* scope, const char* filter,
                         const char* query, int32_t offset, int32_t limit,
                         char** out) -> ZavoStatus {
    auto* c = api();
    return c ? c->api().zavo_dicts_entries_json(user, scope, filter, query, offset, limit, out)
             : 8;
  };
  calls->setReading = [api](const char* user, const char* shared, const char* id,
                            const char* word, const char* oldReading, const char* newReading,
                            char** out) -> ZavoStatus {
    auto* c = api();
    return c ? c->api().zavo_dicts_set_reading_json(user, shared, id, word, oldReading,
                                                     newReading, out)
             : 8;
  };
  calls->packStatus = [api](const char* user, const char* shared, char** out) -> ZavoStatus {
    auto* c = api();
    return c ? c->api().zavo_dict_pack_status_json(user, shared, out) : 8;
  };
  calls->packInstall = [api](const char* user, const char* shared, const char* dir,
                             char** out) -> ZavoStatus {
    auto* c = api();
    return c ? c->api().zavo_dict_pack_install_json(user, shared, dir, out) : 8;
  };
  // A reply has to go back to the core that allocated it, not to the C++ runtime's free or delete.
  // runCore calls this for a non-null reply whatever the status.
  calls->free = [api](char* s) {
    if (auto* c = api()) c->core().zavo_string_free(s);
  };
  return calls;
}

}  // namespace zavo::settings::dicts
