/*
 * Lists the settings entry points by name and hands that list to the shared table loader, whose
 * result is used as a ZavoSettingsApi.
 */
#include "settings/core/settings_core_api.h"

#include "frontend/core/core_api.h"

/* The loaded pointers are read back as struct fields by position, so this order must match
   ZavoSettingsApi exactly. */
static const char* const kNames[ZAVO_SETTINGS_API_ENTRIES] = {
    "zavo_settings_describe_json", "zavo_settings_read_json", "zavo_settings_write_json",
    "zavo_formula_validate_json",  "zavo_skin_process",       "zavo_skin_image_free",
    /* dictionaries */
    "zavo_dicts_list_json", "zavo_dicts_preview_json", "zavo_dicts_commit_json",
    "zavo_dicts_update_json", "zavo_dicts_entries_json", "zavo_dicts_set_reading_json",
    "zavo_dict_pack_status_json", "zavo_dict_pack_install_json",
    /* model pages */
    "zavo_lumeric_library_json_ex", "zavo_lumeric_read_json_ex", "zavo_lumeric_write_json_ex",
    "zavo_lumeric_remove_json_ex", "zavo_lumeric_references",
};

/* Checks the count only: 19 entries make 152 bytes with 8-byte pointers. Two swapped names would
   still compile. */
_Static_assert(sizeof(ZavoSettingsApi) == ZAVO_SETTINGS_API_ENTRIES * sizeof(void*),
               "one pointer per entry point");

const char* zavo_settings_api_entry_name(size_t index) {
  return index < ZAVO_SETTINGS_API_ENTRIES ? kNames[index] : NULL;
}

ZavoSettingsApi* zavo_settings_api_load(const char* path, char* error, size_t error_size) {
  return (ZavoSettingsApi*)zavo_api_table_load(path, kNames, ZAVO_SETTINGS_API_ENTRIES,
                                               ZAVO_SETTINGS_API_ENTRIES, error, error_size);
}
