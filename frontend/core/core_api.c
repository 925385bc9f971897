#include "frontend/core/core_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static const char* const kEntryNames[ZAVO_CORE_API_ENTRIES] = {
    "zavo_core_handshake",
    "zavo_string_free",
    "zavo_core_create",
    "zavo_core_destroy",
    "zavo_core_mark_planned_exit",
    "zavo_core_deploy",
    "zavo_core_deploy_state",
    "zavo_core_sync_user_data",
    "zavo_core_config_get_json",
    "zavo_core_schema_list_json",
    "zavo_core_ai_get_status",
    "zavo_core_ai_set_enabled",
    "zavo_core_ai_reset_breaker",
    "zavo_core_diagnostics_json",
    "zavo_core_cursor_swap",
    "zavo_core_cursor_swap_cancel",
    "zavo_core_reload_settings",
    "zavo_snapshot_release",
    "zavo_session_create",
    "zavo_session_destroy",
    "zavo_session_activate",
    "zavo_session_deactivate",
    "zavo_session_process_key",
    "zavo_session_command",
    "zavo_session_snapshot",
    "zavo_session_set_option",
    "zavo_session_get_option",
    "zavo_session_select_schema",
    "zavo_session_set_host_context",
    "zavo_core_deleted_words_list_json",
    "zavo_core_deleted_word_restore_json",
    "zavo_sync_create",
    "zavo_sync_destroy",
    "zavo_sync_start",
    "zavo_sync_identity_json",
    "zavo_sync_peers_json",
    "zavo_sync_pair",
    "zavo_sync_confirm",
    "zavo_sync_now",
    "zavo_sync_set_peer",
    "zavo_sync_forget",
    "zavo_sync_pair_device",
    "zavo_sync_open_pairing",
};

_Static_assert(sizeof(ZavoCoreApi) == ZAVO_CORE_API_ENTRIES * sizeof(void*),
               "one pointer per entry point");

static void put_error(char* error, size_t size, const char* format, const char* arg) {
  if (!error || size == 0) return;
  snprintf(error, size, format, arg ? arg : "");
}

const char* zavo_core_api_entry_name(size_t index) {
  return index < ZAVO_CORE_API_ENTRIES ? kEntryNames[index] : NULL;
}

void** zavo_api_table_load(const char* path, const char* const* names, size_t count,
                           size_t required, char* error, size_t error_size) {
  if (!path) {
    put_error(error, error_size, "%s", "no library path");
    return NULL;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    put_error(error, error_size, "%s", dlerror());
    return NULL;
  }
  void** slots = (void**)calloc(count, sizeof(void*));
  if (!slots) {
    put_error(error, error_size, "%s", "out of memory");
    return NULL;
  }
  for (size_t i = 0; i < count; ++i) {
    dlerror();
    void* symbol = dlsym(handle, names[i]);
    if (!symbol && i < required) {
      put_error(error, error_size, "missing symbol %s", names[i]);
      free(slots);
      return NULL;
    }
    slots[i] = symbol;
  }
  return slots;
}

/* The table is an array of function pointers in entry order. */
ZavoCoreApi* zavo_core_api_load(const char* path, char* error, size_t error_size) {
  return (ZavoCoreApi*)zavo_api_table_load(path, kEntryNames, ZAVO_CORE_API_ENTRIES,
                                           ZAVO_CORE_API_REQUIRED, error, error_size);
}
