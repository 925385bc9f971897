// The core's handle on librime: setup, deployment, user-data sync, notifications and the
// per-session operations behind the session entry points.
#pragma once

#include <rime_api.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/api/snapshot.h"
#include "core/api/upkeep.h"
#include "core/include/zavo_core.h"

namespace zavo::input::native {
class NativeSession;
}

namespace zavo::input {

struct RimeSessionState;

struct KeyRecord {
  int64_t time_ms = 0;
  int64_t gap_ms = -1;
  uint32_t sid = 0;
  char key = 'O';
  bool handled = false;
  bool last_page = false;
  uint16_t input_len = 0;
  int16_t page = 0;
  int16_t count = 0;
  int16_t page_size = 0;
  int16_t highlight = 0;
  int32_t ai = 0;
};

struct UserSyncResult {
  std::atomic<int32_t> result{3};  // 3 running, 0 success, 5 failure
  bool notify = true;
};

struct RimeCoreState {
  ZavoCore* core = nullptr;
  std::mutex api_mutex;
  std::mutex maintenance_mutex;
  std::atomic<int32_t> maintenance_pending{0};
  std::mutex sessions_mutex;
  std::unordered_map<uint64_t, RimeSessionState*> sessions;
  std::atomic<int32_t> deploy_state{ZAVO_DEPLOY_IDLE};
  // A maintenance of ours is under way: librime also runs one of its own for a user dictionary
  // that does not open, and its end is no build.
  std::atomic<bool> build_started{false};
  // Held (shared) from the start of a build of ours to its record: another process's start
  // then knows that compiled files newer than the record are a build under way, not damage.
  std::mutex building_mutex;
  std::unique_ptr<BuildingLock> building;
  // A deploy waits for room; the worker runs it once the room is there.
  std::atomic<bool> deploy_waiting{false};
  std::atomic<std::shared_ptr<UserSyncResult>> pending_sync;
  std::string log_dir;
  bool ascii_mode_known = false;
  bool ascii_mode = false;
  bool ascii_punct_known = false;
  bool ascii_punct = false;
  // The mode was switched while no session could be had: the next new session takes it,
  // whatever host it is for.
  bool mode_chosen_unserved = false;
  // The Shift keys that switch the input mode in `switch_schema` (its ascii_composer): read
  // from a session's schema while one is had, and from the sources of the schema the next
  // session starts with while none can be (`switch_from_sources`), the core's first deploy
  // too: a Shift tapped while librime maintains switches the mode as they would.
  std::string switch_schema;
  bool shift_switches[2] = {false, false};
  bool switch_from_sources = false;
  // Late-result watch.
  std::mutex key_mutex;
  const ZavoSession* watch_session = nullptr;
  int32_t key_serial = 0;
  std::chrono::steady_clock::time_point key_time{};
  int32_t refresh_count = 0;
  bool late_notified = false;
  // The watch's clock; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // Dictionary verification.
  std::mutex verify_mutex;
  std::thread verify_thread;
  std::atomic<bool> verify_running{false};
  // Ends a verification that waits for librime, so shutdown does not wait out its polls; once
  // set (checked under verify_mutex) no verification starts.
  std::atomic<bool> verify_stop{false};
  // Key diagnostics (guarded by api_mutex).
  std::vector<KeyRecord> recent_keys;
  uint64_t recent_pos = 0;
  uint32_t diag_sessions = 0;
  int64_t last_dump_ms = 0;
  uint32_t dumps = 0;
  // Unix milliseconds; tests replace it.
  std::function<int64_t()> diag_now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Learning writes and dictionary checks; last, so that it stops before the rest goes.
  std::unique_ptr<Upkeep> upkeep;
};

struct RimeCoreStateDeleter {
  void operator()(RimeCoreState* state) const;
};

// A key typed while librime maintains. `stays_typed`: a digit typed while only letters were
// shown, which picks from no list the user has seen: the letters and it are committed as typed.
struct HeldKey {
  int32_t code = 0;
  int32_t modifiers = 0;
  bool stays_typed = false;
};

struct RimeSessionState {
  ZavoSession* owner = nullptr;
  uint64_t session_id = 0;
  bool recreate = false;
  bool ai_saved = false;
  bool saved_ai_rerank = true;
  bool saved_ai_no_log = false;
  std::string app_id;
  bool secure_input = false;
  uint32_t diag_id = 0;
  int64_t last_key_ms = 0;
  int64_t first_key_ms = 0;
  std::unique_ptr<native::NativeSession> native;
  // A Shift pressed in this session while no librime session could be had, or in one a deploy
  // or sync then dropped, with nothing held, and no other key of this session since: its
  // release switches the mode, then or once a session is had again (librime is shown the press
  // first, as the new session never saw it). The session's own, as librime's Shift state is: a
  // key of another session between is no key of this tap.
  int32_t shift_down = 0;
  std::optional<std::string> native_schema;
  // Keys (code, modifiers) typed while librime maintains, after the letters of the composition
  // a deploy or sync dropped: replayed in order into the next librime session, so that what
  // was typed meanwhile is composed and none of it reaches the host raw.
  std::vector<HeldKey> held_keys;
  // The last key librime was given, when it was a Shift pressed alone: a deploy or sync that
  // drops the session before its release keeps the tap (code 0: none).
  HeldKey shift_pressed;
  ~RimeSessionState();
};

struct RimeSessionStateDeleter {
  void operator()(RimeSessionState* state) const;
};

// librime's interface table, or null.
RimeApi* rime_api();

// ---- core state ----
ZavoStatus rime_core_init(ZavoCore* core,
                          std::unique_ptr<RimeCoreState, RimeCoreStateDeleter>& out_state);
void rime_core_shutdown(RimeCoreState* state);
ZavoStatus rime_core_deploy(RimeCoreState* state, bool full_check);
ZavoDeployState rime_core_deploy_state(const RimeCoreState* state);
bool rime_core_is_maintaining(RimeCoreState* state);
ZavoStatus rime_core_sync_user_data(RimeCoreState* state,
                                    std::shared_ptr<UserSyncResult> result_holder);
void cleanup_sessions_locked(RimeCoreState* state, RimeApi* api);
void on_rime_notification(void* context, RimeSessionId session_id, const char* message_type,
                          const char* message_value);
bool prepare_user_dicts(RimeCoreState* state);
void start_user_dicts_verify(RimeCoreState* state);
// librime compares source times with its records in whole seconds: a source rewritten after
// the last build but within the second that deployment ended in would look unchanged. Moves such
// files' times into the following second. Returns how many were moved.
int nudge_sources_written_since_build(const std::string& user_data_dir);

// ---- sessions ----
std::unique_ptr<RimeSessionState, RimeSessionStateDeleter> rime_session_create(
    RimeCoreState* state, ZavoSession* owner);
void rime_session_destroy(RimeCoreState* state, RimeSessionState* session);
SnapshotData rime_session_activate(RimeCoreState* state, RimeSessionState* session,
                                   ZavoSession* owner, const std::string& app_id, bool secure,
                                   int32_t source, const std::string& text);
SnapshotData rime_session_deactivate(RimeCoreState* state, RimeSessionState* session,
                                     ZavoSession* owner);
SnapshotData rime_session_process_key(RimeCoreState* state, RimeSessionState* session,
                                      ZavoSession* owner, const std::string& app_id, bool secure,
                                      int32_t source, const std::string& text, int32_t keycode,
                                      int32_t modifiers);
ZavoStatus rime_session_command(RimeCoreState* state, RimeSessionState* session,
                                ZavoSession* owner, const std::string& app_id, bool secure,
                                int32_t source, const std::string& text, int32_t command,
                                int32_t argument, SnapshotData& out);
SnapshotData rime_session_snapshot(RimeCoreState* state, RimeSessionState* session);
ZavoStatus rime_session_set_option(RimeCoreState* state, RimeSessionState* session,
                                   const char* name, bool value, SnapshotData& out);
ZavoStatus rime_session_get_option(RimeCoreState* state, RimeSessionState* session,
                                   const char* name, bool* out);
ZavoStatus rime_session_select_schema(RimeCoreState* state, RimeSessionState* session,
                                      const char* schema_id, SnapshotData& out);
void rime_core_on_late_result(RimeCoreState* state);

// Locked operations (caller holds api_mutex).
uint64_t ensure_session_locked(RimeCoreState* state, RimeSessionState* session);
void apply_session_options_locked(RimeCoreState* state, RimeSessionState* session, RimeApi* api);
native::NativeSession* native_for_locked(RimeSessionState* session, RimeApi* api, uint64_t id);
// `native_menu`: a native session fills the menu afterwards, so librime's page is not read.
SnapshotData capture_snapshot_locked(RimeApi* api, uint64_t id, bool handled,
                                     bool native_menu = false);
bool refresh_candidates_locked(RimeCoreState* state, const ZavoSession* owner, RimeApi* api,
                               uint64_t id, int32_t serial);
// Before librime drops the session: its composition's letters go first into the held keys.
void keep_composition_locked(RimeSessionState* session, RimeApi* api);

int32_t utf8_byte_offset_to_utf16(const std::string& text, int64_t offset);
// Takes the last UTF-8 character off `text`, as a BackSpace nobody handles does in the host.
void drop_last_character(std::string& text);
int32_t rime_core_ai_state();
// True when an application id can name a key under "app_options/" (no path separators).
bool app_id_is_plain(const std::string& app_id);

// The librime version the core was built against (recorded at configure time).
const char* rime_build_version();

// Tests: make rime_api() answer null, as when librime's table is missing.
void rime_api_hide_for_test(bool hidden);
// Tests: a function that sees each librime notification before the core does, those of a
// core's first deploy too (null: none).
using RimeNotificationHook = void (*)(const char* type, const char* value);
void rime_notification_hook_for_test(RimeNotificationHook hook);
// Tests: the same, once the core has taken the notification in (its event posted).
void rime_notification_taken_hook_for_test(RimeNotificationHook hook);

}  // namespace zavo::input

namespace zavo::input {
ZavoStatus rime_core_config_get_json(RimeCoreState* state, const char* config_id, const char* key,
                                     char** out_json);
ZavoStatus rime_core_schema_list_json(RimeCoreState* state, char** out_json);
bool serialize_config_node(RimeApi* api, RimeConfig* config, const std::string& key,
                           std::string& out, int depth);
}  // namespace zavo::input
