/*
 * Connects callbacks to a librime context and adds a ledger that notices when a composition
 * disappears without a commit. The ledger then fires the context's own commit notifier, so its
 * other listeners run as for a commit, while a thread-local flag lets the session's commit
 * callback ignore that emission. Also here are the version gate for user-dictionary access and the
 * recording of raw commits.
 */
#include "core/native/signals.h"

#include <mutex>
#include <optional>

#include <rime/commit_history.h>
#include <rime/context.h>
#include <rime/service.h>
#include <rime_api.h>

#include <cstring>

#include "core/native/menu_cursor.h"

#ifndef ZAVO_RIME_BUILD_VERSION
// An empty build version matches nothing, so a build without this definition keeps
// userdict_layout_supported() false.
#define ZAVO_RIME_BUILD_VERSION ""
#endif

namespace zavo::input::native {

namespace {
// Per thread, so an emission on one thread does not mute commit callbacks on another.
thread_local bool g_resetting = false;
}

Connections::~Connections() {
  for (auto& c : list_)
    if (c.connected()) c.disconnect();
}

std::shared_ptr<Connections> connect(uint64_t session_id, Notifiers notifiers) {
  rime::Context* ctx = context_of(session_id);
  if (!ctx) return nullptr;
  auto holder = std::make_shared<Connections>();
  if (notifiers.on_option) {
    auto on_option = notifiers.on_option;
    holder->add(ctx->option_update_notifier().connect(
        [on_option](rime::Context*, const std::string& option) { on_option(option); }));
  }
  if (notifiers.on_select) {
    auto on_select = notifiers.on_select;
    holder->add(ctx->select_notifier().connect([on_select](rime::Context*) { on_select(); }));
  }
  if (notifiers.on_commit) {
    auto on_commit = notifiers.on_commit;
    holder->add(ctx->commit_notifier().connect([on_commit](rime::Context*) {
      // The ledger's emission is not a real commit, so the callback must not see it.
      if (key_ledger_resetting()) return;
      on_commit();
    }));
  }
  for (auto& c : watch_key_ledger(ctx)) holder->add(std::move(c));
  return holder;
}

bool rime_versions_match(const char* built, const char* running) {
  return built && running && *built && std::strcmp(built, running) == 0;
}

namespace {
std::mutex g_version_mutex;
std::optional<std::string> g_running_override;
}  // namespace

void set_running_rime_version_for_test(std::optional<std::string> version) {
  std::lock_guard lock(g_version_mutex);
  g_running_override = std::move(version);
}

bool userdict_layout_supported() {
  // The access reads librime's internal layouts as compiled here, so the loaded library must be
  // the very version the core was built against.
  {
    std::lock_guard lock(g_version_mutex);
    // Checked ahead of the cached answer, so an override works even after the library's version
    // was read.
    if (g_running_override) return rime_versions_match(ZAVO_RIME_BUILD_VERSION, g_running_override->c_str());
  }
  static const bool supported = [] {
    RimeApi* api = rime_get_api();
    if (!api || !RIME_API_AVAILABLE(api, get_version)) return false;
    return rime_versions_match(ZAVO_RIME_BUILD_VERSION, api->get_version());
  }();
  return supported;
}

std::vector<boost::signals2::connection> watch_key_ledger(rime::Context* ctx) {
  // Shared by both slots below and kept alive by their captures.
  auto was_composing = std::make_shared<bool>(false);
  std::vector<boost::signals2::connection> out;
  // A commit clears the flag before the context is cleared, so the update that follows is not
  // taken for an abandoned composition.
  out.push_back(ctx->commit_notifier().connect(
      [was_composing](rime::Context*) { *was_composing = false; }));
  out.push_back(ctx->update_notifier().connect([was_composing](rime::Context* c) {
    if (c->IsComposing()) {
      *was_composing = true;
      return;
    }
    // Emits once per abandoned composition; the g_resetting test also stops re-entry when a
    // listener causes another update.
    if (!*was_composing || g_resetting) return;
    *was_composing = false;
    g_resetting = true;
    try {
      c->commit_notifier()(c);
    } catch (...) {
      // A throwing listener must not leave the flag set, or later real commits on this thread
      // would be ignored.
      g_resetting = false;
      throw;
    }
    g_resetting = false;
  }));
  return out;
}

bool key_ledger_resetting() { return g_resetting; }

void record_raw_commit(uint64_t session_id, const std::string& text) {
  rime::Context* ctx = context_of(session_id);
  if (!ctx) return;
  ctx->commit_history().Push(rime::CommitRecord("raw", text));
}

}  // namespace zavo::input::native
