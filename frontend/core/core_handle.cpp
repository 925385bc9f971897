/*
 * Wraps the core's C function table in owning handles for a core, its input sessions and the
 * snapshots that session calls return. Sessions and snapshots hold a shared reference to the core,
 * and the core holds its library, so handles may be dropped in any order. Strings and snapshots
 * the core hands out go back through the same table, even when the call reports failure. Callers
 * see failure as null, an empty optional, or a status paired with JSON text. A process-wide signal
 * target under one mutex names the core that SIGTERM marks before the process ends.
 */
#include "frontend/core/core_handle.h"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/runtime/signal_source.h"

namespace zavo::frontend {
namespace {

// Not an owning pointer: it stays valid only because the CoreHandle destructor clears it before
// destroying that core. It changes together with g_signal_api, and both are read and written under
// signal_lock().
ZavoCore* g_signal_core = nullptr;
const ZavoCoreApi* g_signal_api = nullptr;
std::unique_ptr<platform::SignalThread> g_sigterm;

// Succeeds only when the number fills the whole field: "12" passes, while "12x" fails because
// parsing stops before the x. That failure can still leave 12 in *out, so callers must ignore the
// output when this returns false.
template <typename T>
bool parse_whole(std::string_view s, T* out) {
  if (s.empty()) return false;
  // std::from_chars does not accept a leading plus, so "+12" is cut to "12" first; a lone "+" is
  // then empty and fails below.
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// These messages are spliced into JSON literals without escaping, so they must not contain quotes,
// backslashes or control characters.
constexpr const char* kTooOld = "输入核心版本太旧，不支持恢复已删除词条";
constexpr const char* kBusy = "正在部署或同步词库，请稍后重试";

}  // namespace

std::shared_ptr<CoreHandle> CoreHandle::create(std::shared_ptr<CoreLibrary> library,
                                               const std::string& shared_data_dir,
                                               const std::string& user_data_dir,
                                               ZavoEventCallback event_callback) {
  if (!library || !library->api()) return nullptr;
  ZavoCoreConfig config{};
  config.struct_size = sizeof(ZavoCoreConfig);
  // Both directory pointers borrow the caller's strings, which are only sure to live until this
  // function returns.
  config.shared_data_dir = shared_data_dir.c_str();
  config.user_data_dir = user_data_dir.c_str();
  config.app_name = "rime.zavo";
  config.event_callback = event_callback;
  ZavoCore* raw = nullptr;
  ZavoStatus status = library->api()->zavo_core_create(&config, &raw);
  if (status != ZAVO_STATUS_OK || !raw) return nullptr;
  return std::shared_ptr<CoreHandle>(new CoreHandle(std::move(library), raw));
}

CoreHandle::~CoreHandle() {
  {
    // The lock covers clearing the target but not the destroy call, so a SIGTERM during a slow
    // shutdown finds no target instead of waiting for the lock. A target that belongs to another
    // core is left alone.
    std::lock_guard lock(signal_lock());
    if (g_signal_core == raw_) {
      g_signal_core = nullptr;
      g_signal_api = nullptr;
    }
  }
  api().zavo_core_destroy(raw_);
}

// Takes ownership of `s`: it is freed here and must not be used afterwards. Null gives none, while
// an empty string gives an engaged, empty result.
std::optional<std::string> CoreHandle::take_string(char* s) const {
  if (!s) return std::nullopt;
  std::string copy(s);
  api().zavo_string_free(s);
  return copy;
}

std::optional<ZavoAiStatus> CoreHandle::ai_status() const {
  ZavoAiStatus status{};
  status.struct_size = sizeof(ZavoAiStatus);
  if (api().zavo_core_ai_get_status(raw_, &status) != ZAVO_STATUS_OK) return std::nullopt;
  return status;
}

// Malformed lines are dropped one by one and the rest are kept. "0\t2\t0.5\tab" becomes start 0,
// end 2, margin 0.5 and text "ab".
std::vector<CoreHandle::SwapOption> parse_swap_options(const std::string& text) {
  std::vector<CoreHandle::SwapOption> options;
  size_t pos = 0;
  // The bound includes text.size() so that a last line without a newline is handled; the final
  // step sets pos to size + 1, which ends the loop. A trailing newline yields one empty line,
  // which is skipped.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
    if (line.empty()) continue;
    std::string_view fields[4];
    size_t count = 0, start = 0;
    // Only the first three tabs split the line, so any further tab stays inside the text field.
    while (count < 3) {
      size_t tab = line.find('\t', start);
      if (tab == std::string_view::npos) break;
      fields[count++] = line.substr(start, tab - start);
      start = tab + 1;
    }
    fields[count++] = line.substr(start);
    if (count != 4 || fields[3].empty()) continue;
    CoreHandle::SwapOption option;
    if (!parse_whole(fields[0], &option.start) || !parse_whole(fields[1], &option.end)) continue;
    // Parsed into a local so that a bad or empty margin leaves option.margin unset; the option
    // itself is still kept.
    double margin = 0;
    if (parse_whole(fields[2], &margin)) option.margin = margin;
    option.text = std::string(fields[3]);
    options.push_back(std::move(option));
  }
  return options;
}

std::optional<std::vector<CoreHandle::SwapOption>> CoreHandle::cursor_swap(const std::string& text,
                                                                           int32_t cursor) const {
  char* out = nullptr;
  ZavoStatus status = api().zavo_core_cursor_swap(raw_, text.c_str(), cursor, &out);
  // Taken before the status is checked, so a string returned along with an error is still freed.
  // Success with an empty string gives an empty list, which differs from the none of a failed
  // call.
  auto result = take_string(out);
  if (status != ZAVO_STATUS_OK || !result) return std::nullopt;
  return parse_swap_options(*result);
}

namespace {

// The schema's value at `key` as the core writes it; none when the core gives none.
std::optional<std::string> schema_value(const CoreHandle& core, const std::string& key) {
  char* out = nullptr;
  ZavoStatus status =
      core.api().zavo_core_config_get_json(core.raw(), "rime_ice.schema", key.c_str(), &out);
  auto text = core.take_string(out);
  if (status != ZAVO_STATUS_OK) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> CoreHandle::schema_string(const std::string& key) const {
  auto text = schema_value(*this, key);
  if (!text) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value. The text "\"abc\"" gives
  // abc, while 5 or true gives none because it is not a string.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_string()) return std::nullopt;
  return json.get<std::string>();
}

// Compares the raw text instead of parsing JSON, so both true and 1 are accepted. The text "
// true\n" is trimmed to "true", but a quoted "true" keeps its quotes and gives none.
std::optional<bool> CoreHandle::schema_bool(const std::string& key) const {
  auto text = schema_value(*this, key);
  if (!text) return std::nullopt;
  const char* ws = " \t\r\n\v\f";
  size_t b = text->find_first_not_of(ws);
  if (b == std::string::npos) return std::nullopt;
  std::string trimmed = text->substr(b, text->find_last_not_of(ws) - b + 1);
  if (trimmed == "true" || trimmed == "1") return true;
  if (trimmed == "false" || trimmed == "0") return false;
  return std::nullopt;
}

std::pair<ZavoStatus, std::string> CoreHandle::deleted_words_list_json(const char* query,
                                                                       int32_t offset,
                                                                       int32_t limit) const {
  // The slot can be null in the loaded table, so it is tested before the call and answered with an
  // error object.
  if (!api().zavo_core_deleted_words_list_json)
    return {7, std::string("{\"error\":\"") + kTooOld + "\"}"};
  char* out = nullptr;
  ZavoStatus status = api().zavo_core_deleted_words_list_json(raw_, query, offset, limit, &out);
  // The core's own text wins whatever the status is; the busy message and "{}" only fill in when
  // it returned no string.
  if (auto text = take_string(out)) return {status, *text};
  if (status == ZAVO_STATUS_BUSY) return {status, std::string("{\"error\":\"") + kBusy + "\"}"};
  return {status, "{}"};
}

std::pair<ZavoStatus, std::string> CoreHandle::restore_deleted_word_json(const char* dict,
                                                                         const char* raw_code,
                                                                         const char* text) const {
  // The locally built errors carry the restored and readonly fields too, both false, so a caller
  // can read them on these paths.
  const std::string head = "{\"restored\":false,\"readonly\":false,\"error\":\"";
  if (!api().zavo_core_deleted_word_restore_json) return {7, head + kTooOld + "\"}"};
  char* out = nullptr;
  ZavoStatus status = api().zavo_core_deleted_word_restore_json(raw_, dict, raw_code, text, &out);
  if (auto result = take_string(out)) return {status, *result};
  if (status == ZAVO_STATUS_BUSY) return {status, head + kBusy + "\"}"};
  return {status, "{}"};
}

std::mutex& CoreHandle::signal_lock() {
  static std::mutex lock;
  return lock;
}

void CoreHandle::set_signal_target_locked(ZavoCore* core, const ZavoCoreApi* api) {
  g_signal_core = core;
  g_signal_api = api;
}

std::pair<ZavoCore*, const ZavoCoreApi*> CoreHandle::signal_target_locked() {
  return {g_signal_core, g_signal_api};
}

void CoreHandle::mark_planned_exit_of_target() {
  // Called under the lock: a core being destroyed clears the target under the same lock
  // first, so the mark never reaches a core that is already gone.
  std::lock_guard lock(signal_lock());
  if (g_signal_core && g_signal_api) g_signal_api->zavo_core_mark_planned_exit(g_signal_core);
}

// The returned pointer is owned by g_sigterm, so callers must not delete it.
platform::SignalThread* CoreHandle::sigterm_source_locked() {
  if (!g_sigterm) {
    g_sigterm = platform::SignalThread::create(SIGTERM, [] {
      // This takes signal_lock() itself, and the mutex is not recursive, so the callback must not
      // run on a thread that already holds it. The lock is released again before _exit.
      mark_planned_exit_of_target();
      _exit(0);  // at once: no exit handlers, nothing else released
    });
  }
  return g_sigterm.get();
}

std::shared_ptr<SessionHandle> SessionHandle::create(std::shared_ptr<CoreHandle> core) {
  if (!core) return nullptr;
  ZavoSession* raw = nullptr;
  ZavoStatus status = core->api().zavo_session_create(core->raw(), &raw);
  if (status != ZAVO_STATUS_OK || !raw) return nullptr;
  return std::shared_ptr<SessionHandle>(new SessionHandle(std::move(core), raw));
}

// The body runs before core_ is released, so the session is destroyed while its core still exists.
SessionHandle::~SessionHandle() { core_->api().zavo_session_destroy(raw_); }

// Every session call that yields a snapshot ends here. A snapshot that arrives with an error
// status is released at once and reported as null, so callers never own a raw one.
std::shared_ptr<Snapshot> SessionHandle::wrap(ZavoStatus status, const ZavoSnapshot* s) const {
  if (!s) return nullptr;
  if (status != ZAVO_STATUS_OK) {
    core_->api().zavo_snapshot_release(s);
    return nullptr;
  }
  return std::make_shared<Snapshot>(s, core_);
}

std::shared_ptr<Snapshot> SessionHandle::activate(const char* app_id, bool secure_input) const {
  ZavoHostInfo info{};
  info.struct_size = sizeof(ZavoHostInfo);
  info.app_id = app_id;
  info.secure_input = secure_input;
  const ZavoSnapshot* s = nullptr;
  ZavoStatus status = core_->api().zavo_session_activate(raw_, &info, &s);
  return wrap(status, s);
}

std::shared_ptr<Snapshot> SessionHandle::deactivate() const {
  const ZavoSnapshot* s = nullptr;
  ZavoStatus status = core_->api().zavo_session_deactivate(raw_, &s);
  return wrap(status, s);
}

std::shared_ptr<Snapshot> SessionHandle::process_key(int32_t keycode, int32_t modifiers) const {
  const ZavoSnapshot* s = nullptr;
  ZavoStatus status = core_->api().zavo_session_process_key(raw_, keycode, modifiers, &s);
  return wrap(status, s);
}

std::shared_ptr<Snapshot> SessionHandle::command(int32_t command, int32_t argument) const {
  const ZavoSnapshot* s = nullptr;
  ZavoStatus status = core_->api().zavo_session_command(raw_, command, argument, &s);
  return wrap(status, s);
}

std::shared_ptr<Snapshot> SessionHandle::snapshot() const {
  const ZavoSnapshot* s = nullptr;
  ZavoStatus status = core_->api().zavo_session_snapshot(raw_, &s);
  return wrap(status, s);
}

std::shared_ptr<Snapshot> SessionHandle::set_option(const char* name, bool value) const {
  const ZavoSnapshot* s = nullptr;
  ZavoStatus status = core_->api().zavo_session_set_option(raw_, name, value, &s);
  return wrap(status, s);
}

std::optional<bool> SessionHandle::get_option(const char* name) const {
  // None means the core could not answer, which callers can tell apart from an option that is off.
  bool value = false;
  if (core_->api().zavo_session_get_option(raw_, name, &value) != ZAVO_STATUS_OK)
    return std::nullopt;
  return value;
}

std::shared_ptr<Snapshot> SessionHandle::select_schema(const char* schema_id) const {
  const ZavoSnapshot* s = nullptr;
  ZavoStatus status = core_->api().zavo_session_select_schema(raw_, schema_id, &s);
  return wrap(status, s);
}

void SessionHandle::set_host_context(const char* text_before_cursor, uint64_t generation) const {
  ZavoHostContext context{};
  context.struct_size = sizeof(ZavoHostContext);
  context.text_before_cursor = text_before_cursor;
  // Depends on the pointer, not the length: null gives 0, while an empty string gives 1.
  context.source = text_before_cursor ? 1 : 0;
  context.generation = generation;
  (void)core_->api().zavo_session_set_host_context(raw_, &context);
}

// Runs while core_ is still held, so a snapshot may outlive the session that produced it.
Snapshot::~Snapshot() { core_->api().zavo_snapshot_release(ptr_); }

}  // namespace zavo::frontend
