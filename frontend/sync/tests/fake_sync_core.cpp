// A stand-in core whose device sync the tests script: answers, recorded calls, events on
// demand, and calls that block until released. Built without sync entries as a second
// variant (FAKE_NO_SYNC).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/core/core_api.h"
#include "frontend/sync/tests/fake_sync_control.h"

// C linkage keeps the names unmangled and default visibility exports them even in a build that
// hides symbols, so a lookup by plain name in the loaded library finds each entry.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Carries no state. A handle exists so that the caller gets a distinct non-null pointer to pass
// back; what the fake knows sits in g_control.
struct ZavoCore {
  int unused;
};
struct ZavoSync {
  int unused;
};

namespace {

// One per loaded library, not per sync handle: a second create overwrites the callback and user
// pointer of the first. The call log, hold_calls, identity and peers are used under its mutex.
FakeSyncControl g_control;

// Copies the terminator too, so an empty string still yields one allocated byte. It must use
// malloc because zavo_string_free releases the result with free.
char* dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Takes the mutex itself, and the mutex is not recursive: calling this while holding it would
// deadlock.
void record(const std::string& call) {
  std::lock_guard lock(g_control.mutex);
  g_control.calls.push_back(call);
}

// A call in flight; waits while the test holds calls.
struct InCall {
  // The count rises before the wait, so a test can see that a call has arrived and is blocked. The
  // lock is dropped when the constructor returns, which lets the call body use record()
  // afterwards.
  InCall() {
    ++g_control.in_call;
    std::unique_lock lock(g_control.mutex);
    // The predicate is checked before sleeping and after each wake-up, so a call passes straight
    // through when nothing is held. To release one, clear hold_calls under the mutex and notify
    // wake.
    g_control.wake.wait(lock, [] { return !g_control.hold_calls; });
  }
  ~InCall() { --g_control.in_call; }
};

}  // namespace

// Hands out the static object itself. The caller must not free it, and the pointer is good while
// this library stays loaded.
EXPORT FakeSyncControl* fake_sync_control() { return &g_control; }

// Accepts any requested version and a null info. The version string is a literal, so it must not
// go to zavo_string_free.
EXPORT ZavoStatus zavo_core_handshake(uint32_t, ZavoBuildInfo* info) {
  if (info) {
    info->abi_version = 1;
    info->core_version = "0.1.0";
  }
  return 0;
}
EXPORT void zavo_string_free(char* s) { std::free(s); }
EXPORT ZavoStatus zavo_core_create(const ZavoCoreConfig*, ZavoCore** out) {
  *out = new ZavoCore{};
  return 0;
}
EXPORT void zavo_core_destroy(ZavoCore* core) { delete core; }
EXPORT void zavo_core_mark_planned_exit(ZavoCore*) {}
// The two forms are logged as different strings, so a test can tell a full deploy from a plain
// one.
EXPORT ZavoStatus zavo_core_deploy(ZavoCore*, bool full) {
  record(full ? "deploy full" : "deploy");
  return 0;
}
EXPORT ZavoDeployState zavo_core_deploy_state(ZavoCore*) { return ZavoDeployState(0); }
EXPORT ZavoStatus zavo_core_sync_user_data(ZavoCore*) { return 0; }
// The failing JSON getters null the output before returning 1, so a caller that looks at it
// despite the status finds no stale pointer.
EXPORT ZavoStatus zavo_core_config_get_json(ZavoCore*, const char*, const char*, char** out) {
  *out = nullptr;
  return 1;
}
EXPORT ZavoStatus zavo_core_schema_list_json(ZavoCore*, char** out) {
  *out = nullptr;
  return 1;
}
// Fails without touching the status struct, so its contents remain what the caller put there.
EXPORT ZavoStatus zavo_core_ai_get_status(ZavoCore*, ZavoAiStatus*) { return 1; }
EXPORT ZavoStatus zavo_core_ai_set_enabled(ZavoCore*, bool) { return 0; }
EXPORT ZavoStatus zavo_core_ai_reset_breaker(ZavoCore*) { return 0; }
EXPORT ZavoStatus zavo_core_diagnostics_json(ZavoCore*, char** out) {
  *out = nullptr;
  return 1;
}
EXPORT ZavoStatus zavo_core_cursor_swap(ZavoCore*, const char*, int32_t, char** out) {
  *out = nullptr;
  return 1;
}
EXPORT void zavo_core_cursor_swap_cancel(ZavoCore*) {}
EXPORT ZavoStatus zavo_core_reload_settings(ZavoCore*) {
  record("reload");
  return 0;
}
EXPORT void zavo_snapshot_release(const ZavoSnapshot*) {}
// Fails with its own status and leaves the output unwritten. No session ever comes from this core,
// so the session entries below just answer with a failure.
EXPORT ZavoStatus zavo_session_create(ZavoCore*, ZavoSession**) { return 8; }
EXPORT void zavo_session_destroy(ZavoSession*) {}
EXPORT ZavoStatus zavo_session_activate(ZavoSession*, const ZavoHostInfo*, const ZavoSnapshot**) { return 1; }
EXPORT ZavoStatus zavo_session_deactivate(ZavoSession*, const ZavoSnapshot**) { return 1; }
EXPORT ZavoStatus zavo_session_process_key(ZavoSession*, int32_t, int32_t, const ZavoSnapshot**) { return 1; }
EXPORT ZavoStatus zavo_session_command(ZavoSession*, int32_t, int32_t, const ZavoSnapshot**) { return 1; }
EXPORT ZavoStatus zavo_session_snapshot(ZavoSession*, const ZavoSnapshot**) { return 1; }
EXPORT ZavoStatus zavo_session_set_option(ZavoSession*, const char*, bool, const ZavoSnapshot**) { return 1; }
EXPORT ZavoStatus zavo_session_get_option(ZavoSession*, const char*, bool*) { return 1; }
EXPORT ZavoStatus zavo_session_select_schema(ZavoSession*, const char*, const ZavoSnapshot**) { return 1; }
EXPORT ZavoStatus zavo_session_set_host_context(ZavoSession*, const ZavoHostContext*) { return 1; }

// Echoes its arguments so a test can check what was passed: query "ni", offset 0 and limit 20 give
// {"query":"ni","offset":0,"limit":20}.
EXPORT ZavoStatus zavo_core_deleted_words_list_json(ZavoCore*, const char* query, int32_t offset,
                                                    int32_t limit, char** out) {
  *out = dup(std::string("{\"query\":\"") + query + "\",\"offset\":" + std::to_string(offset) +
             ",\"limit\":" + std::to_string(limit) + "}");
  return 0;
}
// Returns a document together with the nonzero status 6, so the caller has to handle both,
// including freeing the string on this failure path.
EXPORT ZavoStatus zavo_core_deleted_word_restore_json(ZavoCore*, const char* dict, const char* raw_code,
                                                      const char* text, char** out) {
  *out = dup(std::string("{\"dict\":\"") + dict + "\",\"raw_code\":\"" + raw_code + "\",\"text\":\"" +
             text + "\"}");
  return 6;
}

#ifndef FAKE_NO_SYNC
// The call is logged before the scripted status is checked, so a refused create still shows in the
// log. A refusal leaves the live count, the callback and the output as they were.
EXPORT ZavoStatus zavo_sync_create(ZavoCore*, const char* name, const char* platform,
                                   ZavoSyncEventCallback callback, void* user, ZavoSync** out) {
  record(std::string("create ") + name + " " + platform);
  if (g_control.create_status != 0) return g_control.create_status;
  g_control.callback = callback;
  g_control.user = user;
  ++g_control.live;
  *out = new ZavoSync{};
  return 0;
}
// Looks for calls in flight on entry, before the delay, and notes an overlap. "destroy" is logged
// and the live count lowered after the delay, so both mark the end of the teardown and not its
// start.
EXPORT void zavo_sync_destroy(ZavoSync* sync) {
  if (g_control.in_call > 0) g_control.destroyed_during_call = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(g_control.destroy_delay_ms));
  record("destroy");
  --g_control.live;
  delete sync;
}
// Writes the scripted port even when the scripted status is a failure; the requested port goes
// only into the log.
EXPORT ZavoStatus zavo_sync_start(ZavoSync*, int32_t port, int32_t* out) {
  record("start " + std::to_string(port));
  *out = g_control.start_port;
  return g_control.start_status;
}
// The lock is held across the copy, so a test may replace the identity text from another thread
// while calls run.
EXPORT ZavoStatus zavo_sync_identity_json(ZavoSync*, char** out) {
  std::lock_guard lock(g_control.mutex);
  *out = dup(g_control.identity);
  return 0;
}
EXPORT ZavoStatus zavo_sync_peers_json(ZavoSync*, char** out) {
  std::lock_guard lock(g_control.mutex);
  *out = dup(g_control.peers);
  return 0;
}
// The log line holds the arguments in order and spells the role out: host "h", port 7 and as_host
// false give "pair h 7 client".
EXPORT ZavoStatus zavo_sync_pair(ZavoSync*, const char* host, int32_t port, bool as_host) {
  record(std::string("pair ") + host + " " + std::to_string(port) + (as_host ? " host" : " client"));
  return g_control.status;
}
EXPORT ZavoStatus zavo_sync_pair_device(ZavoSync*, const char* host, int32_t port, bool as_host,
                                        const char* id) {
  record(std::string("pair_device ") + host + " " + std::to_string(port) +
         (as_host ? " host " : " client ") + id);
  return g_control.status;
}
EXPORT ZavoStatus zavo_sync_open_pairing(ZavoSync*, int32_t seconds) {
  record("open_pairing " + std::to_string(seconds));
  return 0;
}
EXPORT ZavoStatus zavo_sync_confirm(ZavoSync*, const char* peer, bool accept) {
  record(std::string("confirm ") + peer + (accept ? " yes" : " no"));
  return g_control.status;
}
// The guard comes first, so a held call counts in in_call but is not logged until released. It is
// destroyed after the return value has been read, so the call counts as in flight up to its very
// end.
EXPORT ZavoStatus zavo_sync_now(ZavoSync*, const char* peer, const char* host, int32_t port) {
  InCall call;
  record(std::string("now ") + peer + " [" + host + "] " + std::to_string(port));
  return g_control.status;
}
EXPORT ZavoStatus zavo_sync_set_peer(ZavoSync*, const char* peer, const char* options) {
  record(std::string("set_peer ") + peer + " " + options);
  return g_control.status;
}
EXPORT ZavoStatus zavo_sync_forget(ZavoSync*, const char* peer) {
  record(std::string("forget ") + peer);
  return g_control.status;
}
#endif
