/* The core entry points the settings program calls, bound by name from the bundle's core
 * library under the same rules as the input method's table: every name must resolve. */
#ifndef ZAVO_SETTINGS_CORE_API_H_
#define ZAVO_SETTINGS_CORE_API_H_

#include <stddef.h>

#include "core/include/zavo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZavoSettingsApi {
  ZavoStatus (*zavo_settings_describe_json)(char**);
  ZavoStatus (*zavo_settings_read_json)(const char*, char**);
  ZavoStatus (*zavo_settings_write_json)(const char*, const char*, char**);
  ZavoStatus (*zavo_formula_validate_json)(const char*, char**);
  ZavoStatus (*zavo_skin_process)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t,
                                  ZavoSkinImage*);
  void (*zavo_skin_image_free)(ZavoSkinImage*);
  /* Dictionaries page: imported dictionaries and the main dictionary pack. */
  ZavoStatus (*zavo_dicts_list_json)(const char*, char**);
  ZavoStatus (*zavo_dicts_preview_json)(const char*, const char*, const char*, char**);
  ZavoStatus (*zavo_dicts_commit_json)(const char*, const char*, const char*, const char*, char**);
  ZavoStatus (*zavo_dicts_update_json)(const char*, const char*, const char*, const char*, char**);
  ZavoStatus (*zavo_dicts_entries_json)(const char*, const char*, const char*, const char*, int32_t,
                                        int32_t, char**);
  ZavoStatus (*zavo_dicts_set_reading_json)(const char*, const char*, const char*, const char*,
                                            const char*, const char*, char**);
  ZavoStatus (*zavo_dict_pack_status_json)(const char*, const char*, char**);
  ZavoStatus (*zavo_dict_pack_install_json)(const char*, const char*, const char*, char**);
  /* model pages: the joint-inference library, selection and file references */
  ZavoStatus (*zavo_lumeric_library_json_ex)(const char*, const char*, const char*, char**);
  ZavoStatus (*zavo_lumeric_read_json_ex)(const char*, const char*, const char*, char**);
  ZavoStatus (*zavo_lumeric_write_json_ex)(const char*, const char*, const char*, const char*,
                                           char**);
  ZavoStatus (*zavo_lumeric_remove_json_ex)(const char*, const char*, const char*, const char*,
                                            char**);
  int (*zavo_lumeric_references)(const char*, const char*);
} ZavoSettingsApi;

#define ZAVO_SETTINGS_API_ENTRIES (6 + 8 /* dictionaries */ + 5 /* model pages */)

/* Binds the table from `path` (RTLD_NOW | RTLD_LOCAL). A calloc'd table (freed with free), or
 * null with "missing symbol <name>" or the loader's message cut to `error_size` bytes. The
 * library stays loaded. */
ZavoSettingsApi* zavo_settings_api_load(const char* path, char* error, size_t error_size);

const char* zavo_settings_api_entry_name(size_t index);

#ifdef __cplusplus
}
#endif

#endif /* ZAVO_SETTINGS_CORE_API_H_ */
