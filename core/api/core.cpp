#include "core/api/core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "core/api/cursor_swap.h"
#include "core/api/data_services.h"
#include "core/api/deleted_words.h"
#include "core/api/diag.h"
#include "core/api/logic_overrides.h"
#include "core/api/sync_link.h"
#include "core/logic/rerank/rerank_filter.h"
#include "core/logic/rerank/rerank_processor.h"
#include "core/logic/shared.h"
#include "core/native/inproc_backend.h"
#include "core/pipeline/engine/engine.h"
#include "core/services/json/flat_json.h"

#ifndef ZAVO_GIT_COMMIT
#define ZAVO_GIT_COMMIT "000000000000"
#endif

using zavo::input::AiBreaker;
using zavo::input::guarded;
using zavo::input::BreakerPolicy;
namespace services = zavo::input::services;

namespace zavo::input {

std::string build_identifier() { return std::string(ZAVO_CORE_VERSION) + "-" + ZAVO_GIT_COMMIT; }

int32_t current_ai_state(const ZavoCore* core) {
  if (!core || !core->breaker) return ZAVO_AI_OFF;
  const AiBreaker::Status status = core->breaker->status();
  if (!status.available || !status.user_enabled) return ZAVO_AI_OFF;
  if (status.trip != 0) return ZAVO_AI_TRIPPED;
  if (status.busy) return ZAVO_AI_PAUSED;
  switch (zavo::shared_engine().state()) {
    case zavo::EngineState::idle: {
      const std::string path = zavo::model_plan(zavo::shared_engine().config()).model_path;
      if (path.empty()) return ZAVO_AI_UNAVAILABLE;
      // Opened without blocking: a FIFO in the model's place must not hang a status query.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) return ZAVO_AI_UNAVAILABLE;
      struct stat st {};
      const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
      ::close(fd);
      return regular ? ZAVO_AI_READY : ZAVO_AI_UNAVAILABLE;
    }
    case zavo::EngineState::loading: return ZAVO_AI_LOADING;
    case zavo::EngineState::ready: return ZAVO_AI_READY;
    case zavo::EngineState::failed: return ZAVO_AI_UNAVAILABLE;
    case zavo::EngineState::off: return ZAVO_AI_OFF;
  }
  return ZAVO_AI_OFF;
}

}  // namespace zavo::input

namespace {

std::string copy_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// The process's engine still holds the files this core's user folder chose: a core made next
// would load those (gone, perhaps, with their folder) before its own sessions apply its choice.
void forget_model_selection() {
  {
    std::lock_guard lock(zavo::logic::shared().mutex);
    zavo::logic::RerankProcessor::reset_globals();
  }
  zavo::EngineConfig c = zavo::shared_engine().config();
  for (std::string* path : {&c.model_path, &c.vocab_path, &c.model_b_path, &c.model_b_vocab_path,
                            &c.lexicon_dir, &c.user_dir})
    path->clear();
  zavo::shared_engine().set_config(c);
}

void teardown_failed(ZavoCore* core) {
  zavo::shared_engine().set_wait_observer(nullptr);
  // The breaker already told the engine it may run; no core is left to answer for it.
  zavo::shared_engine().set_enabled(false);
  zavo::shared_engine().set_fault(false);
  if (core->breaker) core->breaker->clean_exit();
  if (core->events) core->events->stop();
  delete core;
}

}  // namespace

extern "C" {

ZAVO_API ZavoStatus zavo_core_handshake(uint32_t abi_version, ZavoBuildInfo* info) {
  if (info) {
    if (info->struct_size < 34) return ZAVO_STATUS_INVALID_ARGUMENT;
    info->abi_version = ZAVO_ABI_VERSION;
    info->core_version = ZAVO_CORE_VERSION;
    info->git_commit = ZAVO_GIT_COMMIT;
    info->librime_version = nullptr;
    info->has_rime = false;
    if (RimeApi* api = zavo::input::rime_api()) {
      info->has_rime = true;
      if (RIME_API_AVAILABLE(api, get_version)) info->librime_version = api->get_version();
    }
    info->has_ai = true;
  }
  return abi_version == ZAVO_ABI_VERSION ? ZAVO_STATUS_OK : ZAVO_STATUS_ABI_MISMATCH;
}

ZAVO_API void zavo_string_free(char* s) { std::free(s); }

ZAVO_API void zavo_snapshot_release(const ZavoSnapshot* s) {
  std::free(const_cast<ZavoSnapshot*>(s));
}

ZAVO_API ZavoStatus zavo_core_create(const ZavoCoreConfig* config, ZavoCore** out) {
  if (!out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  if (!config || config->struct_size < sizeof(ZavoCoreConfig) || !config->shared_data_dir ||
      !config->user_data_dir)
    return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    zavo::input::register_sync_link();
    // The reranking filter's anomaly dumps share the core's one writer of the diagnostics file.
    zavo::logic::set_diag_writer(&zavo::input::diag_append);
    auto* core = new (std::nothrow) ZavoCore;
    if (!core) return ZAVO_STATUS_INTERNAL;
    try {
      core->shared_data_dir = config->shared_data_dir;
      core->user_data_dir = config->user_data_dir;
      core->log_dir = copy_or_empty(config->log_dir);
      core->state_dir = config->state_dir ? std::string(config->state_dir) : core->user_data_dir;
      core->app_name = copy_or_empty(config->app_name);
      core->distribution_name = copy_or_empty(config->distribution_name);
      core->distribution_code_name = copy_or_empty(config->distribution_code_name);
      core->distribution_version = copy_or_empty(config->distribution_version);
      core->event_callback = config->event_callback;
      core->event_user_data = config->event_user_data;
      core->events = std::make_unique<zavo::input::EventQueue>(core->event_callback,
                                                               core->event_user_data);
      {
        std::error_code ec;
        std::filesystem::create_directories(core->state_dir, ec);
      }
      // Before anything reads the settings: a backup import the settings program did not finish.
      services::settings_recover_import(core->user_data_dir);
      AiBreaker::Hooks hooks;
      hooks.on_allowed = [](bool flag) { zavo::shared_engine().set_enabled(flag); };
      hooks.on_pause = [](int64_t ms) { zavo::shared_engine().pause_for(static_cast<double>(ms)); };
      hooks.on_stall = [](bool flag) { zavo::shared_engine().set_fault(flag); };
      hooks.stall_probe = [] { return zavo::shared_engine().stall_ms(); };
      hooks.busy_probe = [] { return zavo::shared_engine().job_running(); };
      zavo::input::EventQueue* events = core->events.get();
      hooks.on_change = [events] { events->post(ZAVO_EVENT_AI_STATE, nullptr, std::string()); };
      BreakerPolicy policy;
      policy.crash_trip =
          services::settings_read_bool(core->user_data_dir, "zavo_ai/crash_breaker", false);
      core->breaker = std::make_unique<AiBreaker>(core->state_dir,
                                                  zavo::input::build_identifier(), true, policy,
                                                  std::move(hooks));
      core->breaker->start();
      zavo::input::inproc_set_status_dir(core->user_data_dir);
      AiBreaker* breaker = core->breaker.get();
      zavo::shared_engine().set_wait_observer(
          [breaker](zavo::WaitOutcome outcome) { breaker->on_outcome(static_cast<int>(outcome)); });
      const ZavoStatus status = zavo::input::rime_core_init(core, core->rime);
      if (status != ZAVO_STATUS_OK) {
        teardown_failed(core);
        return status;
      }
      zavo::input::RimeCoreState* rime = core->rime.get();
      zavo::shared_engine().set_late_result_observer([rime] { zavo::input::rime_core_on_late_result(rime); });
      *out = core;
      return ZAVO_STATUS_OK;
    } catch (...) {
      teardown_failed(core);
      throw;
    }
  });
}

ZAVO_API void zavo_core_destroy(ZavoCore* core) {
  if (!core) return;
  try {
    zavo::shared_engine().set_late_result_observer(nullptr);
    zavo::input::rime_core_shutdown(core->rime.get());
    // The choices and pairs learned are on disk already; a core made next loads those of its
    // own user folder rather than going on with this one's.
    zavo::logic::shared().pairs.reset_all();
    zavo::shared_engine().set_wait_observer(nullptr);
    zavo::shared_engine().shutdown();
    forget_model_selection();
    if (core->breaker) core->breaker->clean_exit();
    if (core->events) core->events->stop();
  } catch (...) {
    std::fprintf(stderr, "zavo: error while destroying the core\n");
  }
  delete core;
}

ZAVO_API void zavo_core_mark_planned_exit(ZavoCore* core) {
  if (core && core->breaker) core->breaker->mark_planned_exit();
}

ZAVO_API ZavoStatus zavo_core_deploy(ZavoCore* core, bool full_check) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus { return zavo::input::rime_core_deploy(core->rime.get(), full_check); });
}

ZAVO_API ZavoDeployState zavo_core_deploy_state(ZavoCore* core) {
  if (!core) return ZAVO_DEPLOY_IDLE;
  return zavo::input::rime_core_deploy_state(core->rime.get());
}

ZAVO_API ZavoStatus zavo_core_sync_user_data(ZavoCore* core) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus { return zavo::input::rime_core_sync_user_data(core->rime.get(), nullptr); });
}

ZAVO_API bool zavo_core_is_maintaining(ZavoCore* core) {
  if (!core) return false;
  try {
    return zavo::input::rime_core_is_maintaining(core->rime.get());
  } catch (...) {
    return false;
  }
}

ZAVO_API ZavoStatus zavo_core_reload_settings(ZavoCore* core) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    if (core->breaker)
      core->breaker->set_crash_trip(
          services::settings_read_bool(core->user_data_dir, "zavo_ai/crash_breaker", false));
    zavo::input::logic_services::overrides_notify_changed();
    return ZAVO_STATUS_OK;
  });
}

ZAVO_API ZavoStatus zavo_core_ai_get_status(ZavoCore* core, ZavoAiStatus* out) {
  if (!core || !out || out->struct_size < 32) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    const AiBreaker::Status status =
        core->breaker ? core->breaker->status() : AiBreaker::Status{};
    out->state = zavo::input::current_ai_state(core);
    out->trip_reason = status.trip;
    out->consecutive_crashes = status.consecutive_crashes;
    out->consecutive_timeouts = status.consecutive_timeouts;
    out->tripped_at_unix_ms = status.trip != 0 ? status.tripped_at : 0;
    if (out->struct_size >= 40) out->busy_until_unix_ms = status.busy ? status.busy_until : 0;
    return ZAVO_STATUS_OK;
  });
}

ZAVO_API ZavoStatus zavo_core_ai_set_enabled(ZavoCore* core, bool enabled) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    if (core->breaker) core->breaker->set_user_enabled(enabled);
    return ZAVO_STATUS_OK;
  });
}

ZAVO_API ZavoStatus zavo_core_ai_reset_breaker(ZavoCore* core) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    if (core->breaker) core->breaker->reset();
    return ZAVO_STATUS_OK;
  });
}

ZAVO_API ZavoStatus zavo_core_diagnostics_json(ZavoCore* core, char** out_json) {
  if (!out_json) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out_json = nullptr;
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    const std::string breaker = core->breaker ? core->breaker->diagnostics_json() : "{}";
    // A detached worker still runs library code: the front end must never unload this core.
    zavo::Engine& engine = zavo::shared_engine();
    std::string fields = engine.status_fields();
    if (!fields.empty()) fields += ",";
    fields += std::string("\"worker_detached\":") + (engine.worker_detached() ? "true" : "false");
    const std::string text = "{\"breaker\":" + breaker + ",\"engine\":{" + fields + "}}";
    *out_json = zavo::input::json::dup(text);
    return *out_json ? ZAVO_STATUS_OK : ZAVO_STATUS_INTERNAL;
  });
}

ZAVO_API ZavoStatus zavo_core_cursor_swap(ZavoCore* core, const char* text, int32_t cursor,
                                          char** out_text) {
  if (!out_text) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out_text = nullptr;
  if (!core || !text || cursor < 0) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    const int64_t mine = core->swap_generation.fetch_add(1) + 1;
    zavo::Engine& engine = zavo::shared_engine();
    engine.drop_background_jobs();
    std::lock_guard lock(core->swap_mutex);
    if (core->swap_generation.load() != mine) return ZAVO_STATUS_BUSY;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    auto alive = [core, mine, deadline] {
      return core->swap_generation.load() == mine && std::chrono::steady_clock::now() < deadline;
    };
    const auto options = zavo::cursor_swap_offer(engine, text, cursor, 300.0, alive, deadline);
    if (core->swap_generation.load() != mine) return ZAVO_STATUS_BUSY;
    *out_text = zavo::input::json::dup(zavo::swap_lines(options));
    return *out_text ? ZAVO_STATUS_OK : ZAVO_STATUS_INTERNAL;
  });
}

ZAVO_API void zavo_core_cursor_swap_cancel(ZavoCore* core) {
  if (!core) return;
  core->swap_generation.fetch_add(1);
  try {
    zavo::shared_engine().drop_background_jobs();
  } catch (...) {
  }
}

ZAVO_API ZavoStatus zavo_core_deleted_words_list_json(ZavoCore* core, const char* query,
                                                      int32_t offset, int32_t limit,
                                                      char** out_json) {
  if (out_json) *out_json = nullptr;
  if (!core || !out_json || !core->rime) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    return zavo::input::rime_core_deleted_words_list_json(core->rime.get(), query, offset, limit,
                                                          out_json);
  });
}

ZAVO_API ZavoStatus zavo_core_deleted_word_restore_json(ZavoCore* core, const char* dict,
                                                        const char* raw_code, const char* text,
                                                        char** out_json) {
  if (out_json) *out_json = nullptr;
  if (!core || !dict || !raw_code || !text || !core->rime) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    return zavo::input::rime_core_deleted_word_restore_json(core->rime.get(), dict, raw_code, text,
                                                            out_json);
  });
}

}  // extern "C"
