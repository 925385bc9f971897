/* The table of the core's entry points that the input method binds by name at run time. The
 * program never links the core: each loaded library file gets its own table. */
#ifndef ZAVO_FRONTEND_CORE_API_H_
#define ZAVO_FRONTEND_CORE_API_H_

#include <stddef.h>

#include "core/include/zavo_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZavoSync ZavoSync;
typedef void (*ZavoSyncEventCallback)(void* user_data, const char* event, const char* json);

/* Field order is the layout. Entries up to zavo_session_set_host_context are required; the
 * deleted-word and device-sync entries are optional and null when the library lacks them. */
typedef struct ZavoCoreApi {
  ZavoStatus (*zavo_core_handshake)(uint32_t, ZavoBuildInfo*);
  void (*zavo_string_free)(char*);
  ZavoStatus (*zavo_core_create)(const ZavoCoreConfig*, ZavoCore**);
  void (*zavo_core_destroy)(ZavoCore*);
  void (*zavo_core_mark_planned_exit)(ZavoCore*);
  ZavoStatus (*zavo_core_deploy)(ZavoCore*, bool);
  ZavoDeployState (*zavo_core_deploy_state)(ZavoCore*);
  ZavoStatus (*zavo_core_sync_user_data)(ZavoCore*);
  ZavoStatus (*zavo_core_config_get_json)(ZavoCore*, const char*, const char*, char**);
  ZavoStatus (*zavo_core_schema_list_json)(ZavoCore*, char**);
  ZavoStatus (*zavo_core_ai_get_status)(ZavoCore*, ZavoAiStatus*);
  ZavoStatus (*zavo_core_ai_set_enabled)(ZavoCore*, bool);
  ZavoStatus (*zavo_core_ai_reset_breaker)(ZavoCore*);
  ZavoStatus (*zavo_core_diagnostics_json)(ZavoCore*, char**);
  ZavoStatus (*zavo_core_cursor_swap)(ZavoCore*, const char*, int32_t, char**);
  void (*zavo_core_cursor_swap_cancel)(ZavoCore*);
  ZavoStatus (*zavo_core_reload_settings)(ZavoCore*);
  void (*zavo_snapshot_release)(const ZavoSnapshot*);
  ZavoStatus (*zavo_session_create)(ZavoCore*, ZavoSession**);
  void (*zavo_session_destroy)(ZavoSession*);
  ZavoStatus (*zavo_session_activate)(ZavoSession*, const ZavoHostInfo*, const ZavoSnapshot**);
  ZavoStatus (*zavo_session_deactivate)(ZavoSession*, const ZavoSnapshot**);
  ZavoStatus (*zavo_session_process_key)(ZavoSession*, int32_t, int32_t, const ZavoSnapshot**);
  ZavoStatus (*zavo_session_command)(ZavoSession*, int32_t, int32_t, const ZavoSnapshot**);
  ZavoStatus (*zavo_session_snapshot)(ZavoSession*, const ZavoSnapshot**);
  ZavoStatus (*zavo_session_set_option)(ZavoSession*, const char*, bool, const ZavoSnapshot**);
  ZavoStatus (*zavo_session_get_option)(ZavoSession*, const char*, bool*);
  ZavoStatus (*zavo_session_select_schema)(ZavoSession*, const char*, const ZavoSnapshot**);
  ZavoStatus (*zavo_session_set_host_context)(ZavoSession*, const ZavoHostContext*);
  /* optional */
  ZavoStatus (*zavo_core_deleted_words_list_json)(ZavoCore*, const char*, int32_t, int32_t,
                                                  char**);
  ZavoStatus (*zavo_core_deleted_word_restore_json)(ZavoCore*, const char*, const char*,
                                                    const char*, char**);
  ZavoStatus (*zavo_sync_create)(ZavoCore*, const char*, const char*, ZavoSyncEventCallback,
                                 void*, ZavoSync**);
  void (*zavo_sync_destroy)(ZavoSync*);
  ZavoStatus (*zavo_sync_start)(ZavoSync*, int32_t, int32_t*);
  ZavoStatus (*zavo_sync_identity_json)(ZavoSync*, char**);
  ZavoStatus (*zavo_sync_peers_json)(ZavoSync*, char**);
  ZavoStatus (*zavo_sync_pair)(ZavoSync*, const char*, int32_t, bool);
  ZavoStatus (*zavo_sync_confirm)(ZavoSync*, const char*, bool);
  ZavoStatus (*zavo_sync_now)(ZavoSync*, const char*, const char*, int32_t);
  ZavoStatus (*zavo_sync_set_peer)(ZavoSync*, const char*, const char*);
  ZavoStatus (*zavo_sync_forget)(ZavoSync*, const char*);
  ZavoStatus (*zavo_sync_pair_device)(ZavoSync*, const char*, int32_t, bool, const char*);
  ZavoStatus (*zavo_sync_open_pairing)(ZavoSync*, int32_t);
} ZavoCoreApi;

#define ZAVO_CORE_API_ENTRIES 43
#define ZAVO_CORE_API_REQUIRED 29

/* Opens the library at `path` (RTLD_NOW | RTLD_LOCAL) and binds the table. Returns a table
 * allocated with calloc (the caller frees it with free), or null with a NUL-terminated message
 * cut to `error_size` bytes in `error`. The library is never unloaded, also after a failure:
 * a core may leave threads running inside its image. */
ZavoCoreApi* zavo_core_api_load(const char* path, char* error, size_t error_size);

/* Opens the library at `path` and fills a table of `count` function pointers, in the order of
 * `names`; the first `required` must resolve, later ones may stay null. Returns and keeps the
 * library as zavo_core_api_load does. */
void** zavo_api_table_load(const char* path, const char* const* names, size_t count,
                           size_t required, char* error, size_t error_size);

/* The entry-point name of table slot `index` (0..ZAVO_CORE_API_ENTRIES-1), else null. */
const char* zavo_core_api_entry_name(size_t index);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZAVO_FRONTEND_CORE_API_H_ */
