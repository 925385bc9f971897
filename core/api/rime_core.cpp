#include "core/api/rime_core.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/api/core.h"
#include "core/api/data_services.h"
#include "core/api/deleted_words.h"
#include "core/api/logic_overrides.h"
#include "core/logic/files.h"
#include "core/native/components.h"
#include "core/native/native_session.h"
#include "core/native/user_db_recovery.h"
#include "core/native/workspace_update.h"
#include "core/pipeline/engine/engine.h"

#ifndef ZAVO_RIME_BUILD_VERSION
#define ZAVO_RIME_BUILD_VERSION ""
#endif

namespace zavo::input {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> api_hidden{false};
std::atomic<RimeNotificationHook> notification_hook{nullptr};
std::atomic<RimeNotificationHook> notification_taken_hook{nullptr};
std::mutex setup_mutex;
bool setup_done = false;

void make_dirs(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
}

const char* or_default(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value.c_str();
}

// The setup record must outlive the calls; librime keeps none of its pointers but the
// strings are read during setup and initialisation.
struct Traits {
  RimeTraits traits{};
  const char* modules[4] = {"default", "deployer", "octagram", nullptr};
};

void fill_traits(Traits& t, const ZavoCore* core, const std::string& log_dir, RimeApi* api) {
  RIME_STRUCT_INIT(RimeTraits, t.traits);
  t.traits.shared_data_dir = core->shared_data_dir.c_str();
  t.traits.user_data_dir = core->user_data_dir.c_str();
  t.traits.distribution_name = or_default(core->distribution_name, "Zavo");
  t.traits.distribution_code_name = or_default(core->distribution_code_name, "Zavo");
  t.traits.distribution_version = or_default(core->distribution_version, "0.1.0");
  t.traits.app_name = or_default(core->app_name, "rime.zavo");
  t.traits.modules = nullptr;
  if (RIME_API_AVAILABLE(api, find_module) && api->find_module("octagram")) {
    t.traits.modules = t.modules;
  }
  t.traits.min_log_level = 1;
  t.traits.log_dir = log_dir.c_str();
}

// Ends a pending user-data sync that will never report: the caller waiting on it must not
// wait forever, and the front end hears that the sync did not complete.
void abandon_pending_sync(RimeCoreState* state) {
  auto sync = state->pending_sync.exchange(nullptr);
  if (!sync) return;
  int32_t running = 3;
  if (sync->result.compare_exchange_strong(running, 5) && sync->notify && state->core &&
      state->core->events) {
    state->core->events->post(ZAVO_EVENT_SYNC_FAILURE, nullptr, std::string());
  }
}

// The maintenance and librime locks, held together; maintenance_pending counts the holder from
// before it waits until it lets go, so deleted-word readers see that maintenance is coming.
class MaintenanceLocks {
 public:
  explicit MaintenanceLocks(RimeCoreState* state)
      : pending_(state->maintenance_pending),
        maintenance_(state->maintenance_mutex),
        api_(state->api_mutex) {}

 private:
  struct Pending {
    explicit Pending(std::atomic<int32_t>& n) : count(n) { count.fetch_add(1); }
    ~Pending() { count.fetch_sub(1); }
    std::atomic<int32_t>& count;
  };
  Pending pending_;
  std::lock_guard<std::mutex> maintenance_;
  std::lock_guard<std::mutex> api_;
};

// The build of ours is over and recorded.
void end_building(RimeCoreState* state) {
  std::lock_guard lock(state->building_mutex);
  state->building.reset();
}

// Brings the grammar patch and the user dictionaries up to date, then starts librime's
// maintenance (a full check when anything changed or `full_check` asks for one). When none
// starts, the deploy is over at once and changed user dictionaries are verified in the background.
void start_maintenance(RimeCoreState* state, RimeApi* api, bool full_check, const BuildRoom& room) {
  ZavoCore* core = state->core;
  // librime's configuration loader blocks on a FIFO among its sources.
  set_aside_odd_sources(core->user_data_dir);
  const bool grammar =
      services::settings_sync_grammar_patch(core->user_data_dir, core->shared_data_dir);
  const bool dicts = prepare_user_dicts(state);
  // Another process installs a list: its build and commit may come after this deploy's, which
  // would then go without it.
  if (state->upkeep && services::dicts_install_held_elsewhere(core->user_data_dir))
    state->upkeep->follow_install();
  // A start that recovers an interrupted install rewrites the patch within the second of the
  // killed process's build, which librime would take for unchanged.
  if (grammar || dicts) nudge_sources_written_since_build(core->user_data_dir);
  if (state->upkeep) state->upkeep->note_build_room(room, full_check || grammar || dicts);
  // Before the marker: another process's start that finds the marker while this one builds
  // must find the lock held too.
  {
    std::lock_guard lock(state->building_mutex);
    if (!state->building) state->building = std::make_unique<BuildingLock>(core->user_data_dir);
  }
  // librime rewrites its compiled files in place: a kill midway leaves them torn, and only a
  // full check notices. The marker goes when librime reports success.
  mark_maintenance_started(core->user_data_dir);
  if (!room.to_try()) {
    // Not even librime's log and records fit: the build in place serves until there is room,
    // and the next start, or the worker once the room is there, tries again (in full: the
    // marker stays).
    std::fprintf(stderr, "zavo: %s; the deploy waits for room%s\n",
                 room.shortfall(false).c_str(), while_waiting(core->user_data_dir));
    mark_maintenance_waiting_for_room(core->user_data_dir);
    end_building(state);
    state->deploy_waiting = true;
    state->deploy_state = ZAVO_DEPLOY_FAILED;
    if (core->events) core->events->post(ZAVO_EVENT_DEPLOY_FAILURE, nullptr, "failure");
    if (state->upkeep) state->upkeep->request_dictionary_check();
    return;
  }
  state->build_started = true;
  if (!api->start_maintenance(full_check || grammar || dicts)) {
    state->build_started = false;
    end_building(state);
    state->deploy_waiting = false;
    clear_maintenance_marker(core->user_data_dir);
    state->deploy_state = ZAVO_DEPLOY_IDLE;
    if (dicts) start_user_dicts_verify(state);
    if (state->upkeep) state->upkeep->request_dictionary_check();
  }
}

// The times (seconds) of the sources librime recorded in its compiled configurations, under
// "__build_info: timestamps:", by the source's name without ".yaml".
std::set<std::pair<std::string, int64_t>> recorded_source_times(const fs::path& build) {
  std::set<std::pair<std::string, int64_t>> out;
  std::error_code ec;
  for (fs::directory_iterator it(build, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".yaml") continue;
    std::string text;
    if (!zavo::logic::read_file_text(it->path().string(), text, 16u << 20)) continue;
    static constexpr char kStamps[] = "\n  timestamps:\n";
    const size_t at = text.rfind("__build_info:", 0) == 0 ? 0 : text.find("\n__build_info:");
    const size_t stamps = at == std::string::npos ? at : text.find(kStamps, at);
    if (stamps == std::string::npos) continue;
    std::istringstream lines(text.substr(stamps + sizeof kStamps - 1));
    for (std::string line; std::getline(lines, line) && line.rfind("    ", 0) == 0;) {
      const size_t colon = line.rfind(": ");
      if (colon == std::string::npos || colon <= 4) continue;
      char* end_ptr = nullptr;
      const long long secs = std::strtoll(line.c_str() + colon + 2, &end_ptr, 10);
      if (secs > 0 && end_ptr && *end_ptr == '\0') out.emplace(line.substr(4, colon - 4), secs);
    }
  }
  return out;
}

}  // namespace

int nudge_sources_written_since_build(const std::string& user_data_dir) {
  if (user_data_dir.empty()) return 0;
  namespace chr = std::chrono;
  const fs::path user(user_data_dir);
  auto time_of = [](const fs::directory_entry& e) -> std::optional<fs::file_time_type> {
    std::error_code ec;
    if (!e.is_regular_file(ec)) return std::nullopt;
    const auto t = e.last_write_time(ec);
    if (ec) return std::nullopt;
    return t;
  };
  // `built`: the newest compiled configuration; `done`: the end of that deployment, which
  // librime records as the last build time.
  std::optional<fs::file_time_type> built, done;
  std::error_code ec;
  for (fs::directory_iterator it(user / "build", ec), end; !ec && it != end; it.increment(ec)) {
    const auto t = time_of(*it);
    if (!t) continue;
    if (it->path().extension() == ".yaml" && (!built || *t > *built)) built = t;
    if (!done || *t > *done) done = t;
  }
  if (!built) return 0;
  {
    std::error_code e2;
    const auto t = fs::last_write_time(user / "user.yaml", e2);
    if (!e2 && t > *done) done = t;
  }
  const auto done_second = chr::floor<chr::seconds>(done->time_since_epoch());
  // Read only once a source is newer than the build: most starts find none.
  std::optional<std::set<std::pair<std::string, int64_t>>> recorded;
  int moved = 0;
  ec.clear();
  for (fs::directory_iterator it(user, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (it->path().extension() != ".yaml" || name == "user.yaml" || name == "installation.yaml")
      continue;  // librime's own records
    const auto t = time_of(*it);
    if (!t || *t <= *built) continue;
    const auto second = chr::floor<chr::seconds>(t->time_since_epoch());
    // A file moved past the build before keeps the second librime recorded for it: rewritten
    // within that second, or moved into it, it would look unchanged.
    if (!recorded) recorded = recorded_source_times(user / "build");
    const int64_t to_unix =
        chr::floor<chr::seconds>(chr::file_clock::to_sys(*t)).time_since_epoch().count() - second.count();
    const std::string key = it->path().stem().string();
    auto recorded_at = [&](chr::seconds s) { return recorded->count({key, s.count() + to_unix}) > 0; };
    if (!recorded_at(second) && second > done_second) continue;  // seen anyway
    auto target = std::max(second, done_second) + chr::seconds(1);
    while (recorded_at(target)) target += chr::seconds(1);
    // Mid-second: librime turns file times into seconds through two clock readings, which
    // can land a time set on the second's edge in the second before.
    std::error_code e2;
    fs::last_write_time(it->path(), fs::file_time_type(target + chr::milliseconds(500)), e2);
    if (!e2) ++moved;
  }
  return moved;
}

RimeApi* rime_api() {
  if (api_hidden.load()) return nullptr;
  return rime_get_api();
}

void rime_api_hide_for_test(bool hidden) { api_hidden.store(hidden); }

void rime_notification_hook_for_test(RimeNotificationHook hook) { notification_hook.store(hook); }

void rime_notification_taken_hook_for_test(RimeNotificationHook hook) {
  notification_taken_hook.store(hook);
}

const char* rime_build_version() { return ZAVO_RIME_BUILD_VERSION; }

// Stops the work that runs beside librime, in this order.
static void stop_background_work(RimeCoreState* state) {
  // Before anything else: the worker may itself start a deploy.
  if (state->upkeep) state->upkeep->stop();
  // Joined outside verify_mutex: the verification thread may be waiting on librime, whose
  // notification thread in turn needs verify_mutex to start the next verification.
  // From here on no verification starts: one started by a deploy notification during the
  // maintenance join of a shutdown would probe librime while it is finalised, fail, and roll
  // back a good install. What is still pending is verified at the next start.
  state->verify_stop.store(true);
  std::thread verify;
  {
    std::lock_guard lock(state->verify_mutex);
    verify = std::move(state->verify_thread);
  }
  if (verify.joinable()) verify.join();
}

void RimeCoreStateDeleter::operator()(RimeCoreState* state) const {
  if (!state) return;
  // A state dropped without shutdown (a failed start) must not take a running thread with it.
  stop_background_work(state);
  delete state;
}

ZavoStatus rime_core_init(ZavoCore* core,
                          std::unique_ptr<RimeCoreState, RimeCoreStateDeleter>& out_state) {
  RimeApi* api = rime_api();
  if (!api) return ZAVO_STATUS_INTERNAL;
  std::unique_ptr<RimeCoreState, RimeCoreStateDeleter> state(new RimeCoreState);
  state->core = core;
  state->deploy_state = ZAVO_DEPLOY_IDLE;
  state->log_dir = !core->log_dir.empty()
                       ? core->log_dir
                       : (fs::path(core->user_data_dir) / "logs").string();
  make_dirs(core->user_data_dir);
  make_dirs(state->log_dir);

  Traits t;
  fill_traits(t, core, state->log_dir, api);
  prune_rime_logs(state->log_dir, t.traits.app_name);
  {
    std::lock_guard lock(setup_mutex);
    if (!setup_done) {
      api->setup(&t.traits);
      setup_done = true;
    }
  }
  const bool dropped_aside = sweep_build_leftovers(core->user_data_dir);
  restore_user_record(core->user_data_dir);
  const BuildRoom room = room_for_rebuild(core->user_data_dir, core->shared_data_dir);
  // Before librime opens anything: some torn files make it throw before it rebuilds them, and a
  // prism cut short crashes its mapping.
  const bool torn = set_aside_unusable_build(core->user_data_dir, room) > 0 || dropped_aside;
  services::models_finish_installs(core->user_data_dir);
  api->set_notification_handler(&on_rime_notification, state.get());
  api->initialize(&t.traits);
  native::register_rime_components();
  native::register_user_db_recovery();

  state->deploy_state = ZAVO_DEPLOY_RUNNING;
  if (RIME_API_AVAILABLE(api, deployer_initialize)) {
    api->deployer_initialize(&t.traits);
    // After the deployer's modules registered librime's own.
    native::register_workspace_update();
    if (RIME_API_AVAILABLE(api, deploy_config_file) &&
        api->deploy_config_file("zavo.yaml", "config_version"))
      record_build_file(core->user_data_dir, "zavo.yaml");
  }
  // Before any session opens them: words a full disk once made librime set aside come back.
  native::merge_set_aside_user_dbs(core->user_data_dir);
  const bool migrated = services::settings_migrate(core->user_data_dir);
  // Another process's build under way leaves the marker too: that one is no rebuild cut short.
  const bool unfinished =
      maintenance_unfinished(core->user_data_dir) && !another_process_builds(core->user_data_dir);
  if (unfinished && maintenance_waited_for_room(core->user_data_dir))
    std::fprintf(stderr, "zavo: the last deploy waited for room on the disk; rebuilding in full\n");
  else if (unfinished)
    std::fprintf(stderr, "zavo: the last rebuild did not finish; rebuilding in full\n");
  nudge_sources_written_since_build(core->user_data_dir);
  state->upkeep = std::make_unique<Upkeep>(state.get());
  start_maintenance(state.get(), api, migrated || unfinished || torn, room);
  out_state = std::move(state);
  return ZAVO_STATUS_OK;
}

ZavoDeployState rime_core_deploy_state(const RimeCoreState* state) {
  return state ? static_cast<ZavoDeployState>(state->deploy_state.load())
               : static_cast<ZavoDeployState>(ZAVO_DEPLOY_IDLE);
}

bool rime_core_is_maintaining(RimeCoreState* state) {
  if (!state) return false;
  RimeApi* api = rime_api();
  if (!api) return false;
  std::lock_guard lock(state->api_mutex);
  return api->is_maintenance_mode();
}

ZavoStatus rime_core_deploy(RimeCoreState* state, bool full_check) {
  if (!state) return ZAVO_STATUS_INVALID_ARGUMENT;
  RimeApi* api = rime_api();
  if (!api) return ZAVO_STATUS_INTERNAL;
  ZavoCore* core = state->core;
  MaintenanceLocks locks(state);
  if (api->is_maintenance_mode()) return ZAVO_STATUS_BUSY;
  abandon_pending_sync(state);
  state->deploy_state = ZAVO_DEPLOY_RUNNING;
  release_deleted_words_state_locked(state);
  cleanup_sessions_locked(state, api);
  nudge_sources_written_since_build(core->user_data_dir);
  if (RIME_API_AVAILABLE(api, deploy_config_file))
    api->deploy_config_file("zavo.yaml", "config_version");
  start_maintenance(state, api, full_check,
                    room_for_rebuild(core->user_data_dir, core->shared_data_dir));
  return ZAVO_STATUS_OK;
}

ZavoStatus rime_core_sync_user_data(RimeCoreState* state,
                                    std::shared_ptr<UserSyncResult> result_holder) {
  if (!state) return ZAVO_STATUS_INVALID_ARGUMENT;
  RimeApi* api = rime_api();
  if (!api) return ZAVO_STATUS_INTERNAL;
  MaintenanceLocks locks(state);
  if (api->is_maintenance_mode()) return ZAVO_STATUS_BUSY;
  release_deleted_words_state_locked(state);
  cleanup_sessions_locked(state, api);
  if (!result_holder) {
    result_holder = std::make_shared<UserSyncResult>();
    result_holder->notify = true;
  }
  state->pending_sync.store(result_holder);
  mark_maintenance_started(state->core->user_data_dir);
  if (!api->sync_user_data()) {
    clear_maintenance_marker(state->core->user_data_dir);
    state->pending_sync.store(nullptr);
    return ZAVO_STATUS_INTERNAL;
  }
  return ZAVO_STATUS_OK;
}

void cleanup_sessions_locked(RimeCoreState* state, RimeApi* api) {
  std::unordered_map<uint64_t, RimeSessionState*> moved;
  {
    std::lock_guard lock(state->sessions_mutex);
    moved.swap(state->sessions);
  }
  for (auto& [id, session] : moved) {
    keep_composition_locked(session, api);
    // A Shift librime saw pressed and is released after the drop still taps: behind the
    // composition's letters, else as a press no session saw.
    if (const HeldKey shift = std::exchange(session->shift_pressed, HeldKey{}); shift.code) {
      if (!session->held_keys.empty()) session->held_keys.push_back(shift);
      else session->shift_down = shift.code;
    }
    session->native.reset();
    session->native_schema.reset();
    session->session_id = 0;
    session->recreate = true;
  }
  api->cleanup_all_sessions();
}

void on_rime_notification(void* context, RimeSessionId session_id, const char* type,
                          const char* value) {
  // librime's C callback: nothing may escape it.
  try {
    if (RimeNotificationHook hook = notification_hook.load()) hook(type, value);
    auto* state = static_cast<RimeCoreState*>(context);
    if (!state || !type || !state->core) return;
    if (services::dicts_is_probe_session(session_id)) return;
    const std::string t(type);
    const std::string v(value ? value : "");
    ZavoEventType event;
    std::string text;
    if (t == "deploy") {
      if (!value) return;
      if (auto sync = state->pending_sync.load()) {
        if (v == "success" || v == "failure") {
          const bool ok = v == "success";
          if (ok) clear_maintenance_marker(state->core->user_data_dir);
          sync->result.store(ok ? 0 : 5);
          state->pending_sync.store(nullptr);
          if (sync->notify && state->core->events)
            state->core->events->post(ok ? ZAVO_EVENT_SYNC_SUCCESS : ZAVO_EVENT_SYNC_FAILURE,
                                      nullptr, std::string());
        }
        return;
      }
      const bool ours = state->build_started.load();
      // librime's own run for a dictionary that did not open built nothing: a deploy that waits
      // for room still waits, and says nothing new.
      if (!ours && state->deploy_waiting.load()) return;
      if (v == "start") {
        state->deploy_state = ZAVO_DEPLOY_RUNNING;
        event = ZAVO_EVENT_DEPLOY_START;
      } else if (!ours) {
        if (v != "success" && v != "failure") return;
        state->deploy_state = v == "success" ? ZAVO_DEPLOY_IDLE : ZAVO_DEPLOY_FAILED;
        event = v == "success" ? ZAVO_EVENT_DEPLOY_SUCCESS : ZAVO_EVENT_DEPLOY_FAILURE;
        if (v == "failure") text = "failure";
      } else if (v == "success") {
        state->build_started = false;
        state->deploy_waiting = false;
        state->deploy_state = ZAVO_DEPLOY_IDLE;
        // Before the marker goes: a kill in between leaves a full check, not an unrecorded build.
        record_build(state->core->user_data_dir);
        end_building(state);
        clear_maintenance_marker(state->core->user_data_dir);
        if (state->upkeep) state->upkeep->request_dictionary_check();
        // the filter's cached configuration must see what the deploy rebuilt
        zavo::input::logic_services::overrides_notify_changed();
        start_user_dicts_verify(state);
        event = ZAVO_EVENT_DEPLOY_SUCCESS;
      } else if (v == "failure") {
        state->build_started = false;
        // Finished all the same: what librime could not build stays as it was.
        record_build(state->core->user_data_dir);
        end_building(state);
        state->deploy_state = ZAVO_DEPLOY_FAILED;
        if (state->upkeep) state->upkeep->request_dictionary_check();
        start_user_dicts_verify(state);
        event = ZAVO_EVENT_DEPLOY_FAILURE;
        text = "failure";
      } else {
        return;
      }
    } else if (t == "schema") {
      event = ZAVO_EVENT_SCHEMA;
      text = v;
    } else if (t == "option") {
      if (v.find("_zavo_refresh") != std::string::npos) return;
      event = ZAVO_EVENT_OPTION;
      text = v;
    } else {
      return;
    }
    const ZavoSession* session = nullptr;
    if (session_id != 0) {
      std::lock_guard lock(state->sessions_mutex);
      auto it = state->sessions.find(session_id);
      if (it != state->sessions.end()) session = it->second->owner;
    }
    if (state->core->events) state->core->events->post(event, session, std::move(text));
    if (RimeNotificationHook hook = notification_taken_hook.load()) hook(type, value);
  } catch (...) {
    std::fprintf(stderr, "zavo: librime notification dropped\n");
  }
}

bool prepare_user_dicts(RimeCoreState* state) {
  if (state->verify_running.load()) return false;
  const auto& core = *state->core;
  const bool packs = services::dict_pack_reconcile(core.user_data_dir, core.shared_data_dir);
  services::dicts_finish_commit(core.user_data_dir, core.shared_data_dir);
  const bool dicts = services::dicts_prepare(core.user_data_dir);
  return packs || dicts;
}

void start_user_dicts_verify(RimeCoreState* state) {
  std::lock_guard lock(state->verify_mutex);
  if (state->verify_stop.load() || state->verify_running.load()) return;
  if (!services::dicts_read_pending(state->core->user_data_dir)) return;
  if (state->verify_thread.joinable()) state->verify_thread.join();
  state->verify_running.store(true);
  try {
    state->verify_thread = std::thread([state] {
      // What the file system throws here is logged; the start goes on with what serves.
      guarded([state] {
        const std::string user_dir = state->core->user_data_dir;
        const int result = services::dicts_verify_after_deploy(
            rime_api(), user_dir, "rime_ice", &state->api_mutex, &state->verify_stop);
        if (result == 2) {
          services::dicts_consume_full_check(user_dir);
          rime_core_deploy(state, true);
        } else if (result == 1) {
          zavo::shared_engine().refresh_lexicon();
        }
        return ZAVO_STATUS_OK;
      });
      state->verify_running.store(false);
    });
  } catch (...) {
    state->verify_running.store(false);
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread constructor failed");
  }
}

void rime_core_shutdown(RimeCoreState* state) {
  if (!state) return;
  stop_background_work(state);
  // The verification is over (or will not come): a process that stays without its core, the
  // settings program, must not keep others from the word lists.
  if (state->core) services::dicts_release_install(state->core->user_data_dir);
  if (RimeApi* api = rime_api()) {
    api->join_maintenance_thread();
    {
      MaintenanceLocks locks(state);
      release_deleted_words_state_locked(state);
      api->set_notification_handler(nullptr, nullptr);
      cleanup_sessions_locked(state, api);
      api->finalize();
    }
  }
  std::lock_guard lock(state->sessions_mutex);
  state->sessions.clear();
}

}  // namespace zavo::input
