#include "core/api/session.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/api/core.h"
#include "core/api/ctxlink.h"

namespace zavo::input {

ZavoStatus emit(ZavoSession* session, SnapshotData data, const ZavoSnapshot** out) {
  if (!out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  data.ai_state = current_ai_state(session->core);
  const uint32_t changed = diff_changes(session->last.get(), data);
  const uint64_t serial = ++session->serial;
  ZavoSnapshot* snap = build_snapshot(data, serial, changed);
  if (!snap) return ZAVO_STATUS_INTERNAL;
  data.commit_text.reset();
  try {
    session->last = std::make_unique<SnapshotData>(std::move(data));
  } catch (...) {
    std::free(snap);  // the caller never saw it; `last` stays as it was
    return ZAVO_STATUS_INTERNAL;
  }
  *out = snap;
  return ZAVO_STATUS_OK;
}

}  // namespace zavo::input

namespace {

using zavo::input::SnapshotData;
using zavo::input::guarded;

struct HostCopy {
  int32_t source;
  std::string text;
};

HostCopy host_of(ZavoSession* s) {
  std::lock_guard lock(s->host_mutex);
  return {s->host_source, s->host_text};
}

bool secure_of(ZavoSession* s) {
  std::lock_guard lock(s->host_mutex);
  return s->secure_input;
}

zavo::input::RimeCoreState* rime_of(ZavoSession* s) { return s->core ? s->core->rime.get() : nullptr; }


// Runs a snapshot-producing operation; a null `out` still runs it and answers 1.
template <typename F>
ZavoStatus produce(ZavoSession* session, const ZavoSnapshot** out, F&& f) {
  if (out) *out = nullptr;
  return guarded([&]() -> ZavoStatus {
    SnapshotData data = f();
    if (!out) return ZAVO_STATUS_INVALID_ARGUMENT;
    return zavo::input::emit(session, std::move(data), out);
  });
}

}  // namespace

extern "C" {

ZAVO_API ZavoStatus zavo_session_create(ZavoCore* core, ZavoSession** out) {
  if (!out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    auto* session = new (std::nothrow) ZavoSession;
    if (!session) return ZAVO_STATUS_INTERNAL;
    session->core = core;
    try {
      session->rime = zavo::input::rime_session_create(core->rime.get(), session);
    } catch (...) {
      delete session;
      throw;
    }
    *out = session;
    return ZAVO_STATUS_OK;
  });
}

ZAVO_API void zavo_session_destroy(ZavoSession* session) {
  if (!session) return;
  try {
    if (session->core && session->rime)
      zavo::input::rime_session_destroy(rime_of(session), session->rime.get());
  } catch (...) {
    std::fprintf(stderr, "zavo: error while destroying a session\n");
  }
  delete session;
}

ZAVO_API ZavoStatus zavo_session_activate(ZavoSession* session, const ZavoHostInfo* info,
                                          const ZavoSnapshot** out) {
  if (out) *out = nullptr;
  if (!session || !info || info->struct_size <= 16) return ZAVO_STATUS_INVALID_ARGUMENT;
  return produce(session, out, [&] {
    session->app_id = info->app_id ? info->app_id : "";
    {
      std::lock_guard lock(session->host_mutex);
      session->secure_input = info->secure_input;
      if (info->secure_input) {
        session->host_source = 0;
        session->host_text.clear();
      }
    }
    if (session->core->breaker) session->core->breaker->on_activate();
    const HostCopy host = host_of(session);
    auto* rime = rime_of(session);
    if (!rime) return zavo::input::capture_snapshot_locked(nullptr, 0, false);
    return zavo::input::rime_session_activate(rime, session->rime.get(), session,
                                              session->app_id, info->secure_input, host.source,
                                              host.text);
  });
}

ZAVO_API ZavoStatus zavo_session_deactivate(ZavoSession* session, const ZavoSnapshot** out) {
  if (out) *out = nullptr;
  if (!session) return ZAVO_STATUS_INVALID_ARGUMENT;
  return produce(session, out, [&] {
    auto* rime = rime_of(session);
    if (!rime) return zavo::input::capture_snapshot_locked(nullptr, 0, false);
    return zavo::input::rime_session_deactivate(rime, session->rime.get(), session);
  });
}

ZAVO_API ZavoStatus zavo_session_process_key(ZavoSession* session, int32_t keycode,
                                             int32_t modifiers, const ZavoSnapshot** out) {
  if (out) *out = nullptr;
  if (!session) return ZAVO_STATUS_INVALID_ARGUMENT;
  return produce(session, out, [&] {
    const HostCopy host = host_of(session);
    auto* rime = rime_of(session);
    if (!rime) return zavo::input::capture_snapshot_locked(nullptr, 0, false);
    return zavo::input::rime_session_process_key(rime, session->rime.get(), session,
                                                 session->app_id, secure_of(session),
                                                 host.source, host.text, keycode, modifiers);
  });
}

ZAVO_API ZavoStatus zavo_session_command(ZavoSession* session, int32_t command, int32_t argument,
                                         const ZavoSnapshot** out) {
  if (!out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = nullptr;
  if (!session) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    auto* rime = rime_of(session);
    if (!rime) return ZAVO_STATUS_BUSY;
    const HostCopy host = host_of(session);
    SnapshotData data;
    const ZavoStatus status = zavo::input::rime_session_command(
        rime, session->rime.get(), session, session->app_id, secure_of(session), host.source,
        host.text, command, argument, data);
    if (status != ZAVO_STATUS_OK) return status;
    return zavo::input::emit(session, std::move(data), out);
  });
}

ZAVO_API ZavoStatus zavo_session_snapshot(ZavoSession* session, const ZavoSnapshot** out) {
  if (out) *out = nullptr;
  if (!session) return ZAVO_STATUS_INVALID_ARGUMENT;
  return produce(session, out, [&] {
    auto* rime = rime_of(session);
    if (!rime) return zavo::input::capture_snapshot_locked(nullptr, 0, false);
    return zavo::input::rime_session_snapshot(rime, session->rime.get());
  });
}

ZAVO_API ZavoStatus zavo_session_set_option(ZavoSession* session, const char* name, bool value,
                                            const ZavoSnapshot** out) {
  if (out) *out = nullptr;
  if (!session || !name) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    auto* rime = rime_of(session);
    if (!rime) return ZAVO_STATUS_BUSY;
    SnapshotData data;
    const ZavoStatus status =
        zavo::input::rime_session_set_option(rime, session->rime.get(), name, value, data);
    if (!out || status != ZAVO_STATUS_OK) return status;
    return zavo::input::emit(session, std::move(data), out);
  });
}

ZAVO_API ZavoStatus zavo_session_get_option(ZavoSession* session, const char* name, bool* out) {
  if (!session || !name || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    auto* rime = rime_of(session);
    if (!rime) return ZAVO_STATUS_BUSY;
    return zavo::input::rime_session_get_option(rime, session->rime.get(), name, out);
  });
}

ZAVO_API ZavoStatus zavo_session_select_schema(ZavoSession* session, const char* schema_id,
                                               const ZavoSnapshot** out) {
  if (out) *out = nullptr;
  if (!session || !schema_id) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    auto* rime = rime_of(session);
    if (!rime) return ZAVO_STATUS_BUSY;
    SnapshotData data;
    const ZavoStatus status =
        zavo::input::rime_session_select_schema(rime, session->rime.get(), schema_id, data);
    if (!out || status != ZAVO_STATUS_OK) return status;
    return zavo::input::emit(session, std::move(data), out);
  });
}

ZAVO_API ZavoStatus zavo_session_set_host_context(ZavoSession* session,
                                                  const ZavoHostContext* context) {
  if (!session || !context || context->struct_size < 32) return ZAVO_STATUS_INVALID_ARGUMENT;
  return guarded([&]() -> ZavoStatus {
    std::lock_guard lock(session->host_mutex);
    if (context->generation < session->host_generation) return ZAVO_STATUS_OK;
    session->host_generation = context->generation;
    if (session->secure_input) {
      session->host_source = 0;
      session->host_text.clear();
    } else {
      session->host_source = context->source;
      session->host_text = (context->source != 0 && context->text_before_cursor)
                               ? std::string(context->text_before_cursor)
                               : std::string();
    }
    zavo::input::ctxlink_update_host_context(session, session->secure_input,
                                             session->host_source, session->host_text);
    return ZAVO_STATUS_OK;
  });
}

}  // extern "C"
