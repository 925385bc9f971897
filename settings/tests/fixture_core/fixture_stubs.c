/* The entry points the settings program binds but never calls. */
#define STUB(name) \
  int name(void) { return 1; }
/* Each STUB line defines a function under that exact name, so a lookup by name finds it in the
   fixture library. The core's header is left out here because its prototypes would conflict with
   int name(void). The result 1 is not the 0 that the fixture's working entries use for success, so
   a stray call would not look like one. A name must appear once, or the definitions collide. */
STUB(zavo_core_create) STUB(zavo_core_destroy) STUB(zavo_core_mark_planned_exit)
STUB(zavo_core_deploy) STUB(zavo_core_deploy_state) STUB(zavo_core_sync_user_data)
STUB(zavo_core_config_get_json) STUB(zavo_core_schema_list_json) STUB(zavo_core_ai_get_status)
STUB(zavo_core_ai_set_enabled) STUB(zavo_core_ai_reset_breaker) STUB(zavo_core_diagnostics_json)
STUB(zavo_core_cursor_swap) STUB(zavo_core_cursor_swap_cancel) STUB(zavo_core_reload_settings)
STUB(zavo_snapshot_release) STUB(zavo_session_create) STUB(zavo_session_destroy)
STUB(zavo_session_activate) STUB(zavo_session_deactivate) STUB(zavo_session_process_key)
STUB(zavo_session_command) STUB(zavo_session_snapshot) STUB(zavo_session_set_option)
STUB(zavo_session_get_option) STUB(zavo_session_select_schema) STUB(zavo_session_set_host_context)
STUB(zavo_skin_process) STUB(zavo_skin_image_free)
/* dictionaries */
STUB(zavo_dicts_list_json) STUB(zavo_dicts_preview_json) STUB(zavo_dicts_commit_json)
STUB(zavo_dicts_update_json) STUB(zavo_dicts_entries_json) STUB(zavo_dicts_set_reading_json)
STUB(zavo_dict_pack_status_json) STUB(zavo_dict_pack_install_json)
/* model pages */
STUB(zavo_lumeric_library_json_ex) STUB(zavo_lumeric_read_json_ex)
STUB(zavo_lumeric_write_json_ex) STUB(zavo_lumeric_remove_json_ex) STUB(zavo_lumeric_references)
