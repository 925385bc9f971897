#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/api/core.h"
#include "core/api/ctxlink.h"
#include "core/api/diag.h"
#include "core/api/rime_core.h"
#include "core/api/session.h"
#include "core/pipeline/engine/engine.h"
#include "core/native/menu_cursor.h"
#include "core/native/mode_keys.h"
#include "core/native/native_session.h"

namespace zavo::input {
namespace fs = std::filesystem;

namespace {

constexpr int32_t kReleaseMask = 1 << 30;
constexpr int32_t kShiftLockMask = 1 | 2;
constexpr int32_t kBackSpace = 0xff08;
constexpr int32_t kEscape = 0xff1b;
constexpr int32_t kShiftL = 0xffe1;
constexpr int32_t kShiftR = 0xffe2;
// More keys than anyone types during one deploy; past it keys pass as they would unheld.
constexpr size_t kHeldKeyLimit = 1024;
constexpr auto kLateWindow = std::chrono::milliseconds(401);

bool config_file_exists(const ZavoCore& core, const std::string& name) {
  const std::string file = name + ".yaml";
  for (const std::string& dir : {core.user_data_dir, core.shared_data_dir}) {
    if (dir.empty()) continue;
    std::error_code ec;
    if (fs::exists(fs::path(dir) / "build" / file, ec) || fs::exists(fs::path(dir) / file, ec))
      return true;
  }
  return false;
}

void clear_watch(RimeCoreState* state) {
  std::lock_guard lock(state->key_mutex);
  state->watch_session = nullptr;
}

// Reads which Shift keys switch the input mode in `schema`, once per schema: its own bindings,
// else the default configuration's, as librime's composer takes them.
void note_switch_keys_locked(RimeCoreState* state, RimeApi* api, const std::string& schema) {
  if (schema.empty() || (schema == state->switch_schema && !state->switch_from_sources)) return;
  state->switch_schema = schema;
  state->switch_from_sources = false;
  state->shift_switches[0] = state->shift_switches[1] = false;
  const char* keys[] = {"ascii_composer/switch_key/Shift_L", "ascii_composer/switch_key/Shift_R"};
  auto read = [&](RimeConfig& config) {
    RimeConfigIterator it;
    if (!api->config_begin_map(&it, &config, "ascii_composer/switch_key")) return false;
    api->config_end(&it);
    for (int i = 0; i < 2; ++i)
      state->shift_switches[i] = native::switch_style_switches(api->config_get_cstring(&config, keys[i]));
    return true;
  };
  RimeConfig config = {nullptr};
  if (RIME_API_AVAILABLE(api, schema_open) && api->schema_open(schema.c_str(), &config)) {
    const bool own = read(config);
    api->config_close(&config);
    if (own) return;
  }
  if (api->config_open("default", &config)) {
    read(config);
    api->config_close(&config);
  }
}

// While no session can be had: the switch keys of the schema the next session starts with,
// from its sources, once until a session is had again.
void note_switch_keys_from_sources_locked(RimeCoreState* state) {
  if (state->switch_from_sources) return;
  const native::ShiftSwitches keys = native::shift_switches_from_sources();
  state->switch_schema = keys.schema;
  state->shift_switches[0] = keys.left;
  state->shift_switches[1] = keys.right;
  state->switch_from_sources = true;
}

// The common end of every operation that produces a snapshot.
SnapshotData finish_locked(RimeCoreState* state, RimeSessionState* session, RimeApi* api,
                           uint64_t id, bool handled) {
  native::NativeSession* ns = native_for_locked(session, api, id);
  if (ns) ns->after_rime();
  SnapshotData data = capture_snapshot_locked(api, id, handled, ns != nullptr);
  if (id) note_switch_keys_locked(state, api, data.schema_id);
  if (ns) ns->fill_snapshot(data);
  // librime holds a commit's learning in memory until the next key; have it written soon.
  if (data.commit_text && !data.commit_text->empty() && state->upkeep) state->upkeep->note_commit();
  return data;
}

std::string current_schema_locked(RimeApi* api, uint64_t id) {
  std::string schema;
  RIME_STRUCT(RimeStatus, status);
  if (api->get_status(id, &status)) {
    if (status.schema_id) schema = status.schema_id;
    api->free_status(&status);
  }
  return schema;
}

// A key that types its character when nobody handles it: printable ASCII, no chord, a press.
bool types_character(int32_t keycode, int32_t modifiers) {
  return keycode >= 0x20 && keycode <= 0x7e && (modifiers & ~kShiftLockMask) == 0;
}

// What the held keys would have typed, as the letters the user sees while librime maintains.
std::string held_text(const RimeSessionState* session) {
  std::string text;
  for (const HeldKey& key : session->held_keys) {
    if (types_character(key.code, key.modifiers)) text += static_cast<char>(key.code);
    else if (key.code == kBackSpace && key.modifiers == 0 && !text.empty()) text.pop_back();
  }
  return text;
}

bool is_release(const HeldKey& key) { return (key.modifiers & kReleaseMask) != 0; }

// A letter of the composition, as the speller takes it.
bool is_letter(const HeldKey& key) {
  return key.modifiers == 0 && ((key.code >= 'a' && key.code <= 'z') || key.code == '\'');
}

// A Shift pressed with no other modifier held: the start of a tap.
bool lone_shift_press(int32_t keycode, int32_t modifiers) {
  return (keycode == kShiftL || keycode == kShiftR) && (modifiers & ~kShiftLockMask) == 0;
}

// A Shift tapped alone, with nothing held, switches the mode as librime would have: the next
// session gets it. Both of its keys pass, as they do with nothing composed. Any other key
// between its press and its release, a release too, makes it no tap, as in librime.
bool shift_switched_locked(RimeCoreState* state, RimeSessionState* session, int32_t keycode,
                           int32_t modifiers) {
  const bool shift = keycode == kShiftL || keycode == kShiftR;
  if (!(modifiers & kReleaseMask)) {
    session->shift_down = lone_shift_press(keycode, modifiers) ? keycode : 0;
    return shift;
  }
  if (!shift || keycode != session->shift_down) {
    session->shift_down = 0;
    return false;
  }
  session->shift_down = 0;
  note_switch_keys_from_sources_locked(state);
  if (state->shift_switches[keycode == kShiftR ? 1 : 0]) {
    state->ascii_mode = !(state->ascii_mode_known && state->ascii_mode);
    state->ascii_mode_known = true;
    state->mode_chosen_unserved = true;
  }
  return true;
}

// Keeps a key typed while no librime session can be had (librime maintains). A composition
// in progress holds every key, so that the order stays; with none, only a key that would
// start one or be converted (a printable key in Chinese mode) is held, and the rest pass as
// they do with nothing composed.
bool hold_key_locked(RimeCoreState* state, RimeSessionState* session, int32_t keycode,
                     int32_t modifiers) {
  auto& held = session->held_keys;
  if (held.size() >= kHeldKeyLimit) return false;
  // A held letter is still in the composition, whatever came before it and whatever key
  // releases the host sent after it: BackSpace takes it back, and Escape takes back letters
  // alone. After any other key they are held, and do on replay what they do then.
  if (keycode == kBackSpace && modifiers == 0) {
    auto last = std::find_if(held.rbegin(), held.rend(), [](const HeldKey& k) { return !is_release(k); });
    if (last != held.rend() && is_letter(*last)) {
      held.erase(std::prev(last.base()), held.end());
      return true;
    }
  }
  if (keycode == kEscape && modifiers == 0 && !held.empty() &&
      std::all_of(held.begin(), held.end(), [](const HeldKey& k) { return is_letter(k) || is_release(k); })) {
    held.clear();
    return true;
  }
  if (held.empty() && shift_switched_locked(state, session, keycode, modifiers)) return false;
  if (held.empty() && (!types_character(keycode, modifiers) || keycode == ' ' ||
                       (state->ascii_mode_known && state->ascii_mode)))
    return false;
  HeldKey key{keycode, modifiers};
  // A digit right after held letters picks from no list the user has seen: only the letters
  // are shown.
  if (keycode >= '0' && keycode <= '9' && modifiers == 0) {
    auto last = std::find_if(held.rbegin(), held.rend(), [](const HeldKey& k) { return !is_release(k); });
    key.stays_typed = last != held.rend() && is_letter(*last);
  }
  held.push_back(key);
  return true;
}

// The snapshot of a session whose keys are held: the letters typed, in the status the last
// snapshot had.
SnapshotData held_snapshot(const RimeCoreState* state, const RimeSessionState* session) {
  SnapshotData data;
  data.handled = true;
  data.preedit = held_text(session);
  data.composing = !data.preedit.empty();
  if (data.composing) data.raw_input = data.preedit;
  data.preedit_caret = data.preedit_sel_start = data.preedit_sel_end =
      utf8_byte_offset_to_utf16(data.preedit, static_cast<int64_t>(data.preedit.size()));
  data.ai_state = rime_core_ai_state();
  if (session->owner && session->owner->last) {
    const SnapshotData& last = *session->owner->last;
    data.schema_id = last.schema_id;
    data.schema_name = last.schema_name;
    data.ascii_mode = last.ascii_mode;
    data.full_shape = last.full_shape;
    data.simplified = last.simplified;
    data.ascii_punct = last.ascii_punct;
  }
  if (state->ascii_mode_known) data.ascii_mode = state->ascii_mode;
  return data;
}

// Ends a held composition that cannot be replayed: what it typed, as typed.
SnapshotData commit_held(const RimeCoreState* state, RimeSessionState* session) {
  SnapshotData data = held_snapshot(state, session);
  if (!data.preedit.empty()) data.commit_text = data.preedit;
  data.preedit.clear();
  data.raw_input.reset();
  data.composing = false;
  data.preedit_caret = data.preedit_sel_start = data.preedit_sel_end = 0;
  session->held_keys.clear();
  return data;
}

// A deploy or sync of ours runs, its end not yet announced.
bool maintenance_of_ours(RimeCoreState* state) {
  return state->deploy_state.load() == ZAVO_DEPLOY_RUNNING || state->pending_sync.load();
}

// Whether librime leaves maintenance within a few tens of milliseconds.
bool maintenance_ends_soon(RimeApi* api) {
  for (int i = 0; i < 50 && api->is_maintenance_mode(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return !api->is_maintenance_mode();
}

void prepend_commit(SnapshotData& data, const std::string& text) {
  if (text.empty()) return;
  data.commit_text = text + data.commit_text.value_or(std::string());
}

}  // namespace

bool app_id_is_plain(const std::string& app_id) {
  // The id becomes one key under "app_options/": a separator or a list reference would
  // address other keys of the configuration.
  if (app_id.empty() || app_id.front() == '@') return false;
  return app_id.find('/') == std::string::npos;
}

RimeSessionState::~RimeSessionState() = default;

void RimeSessionStateDeleter::operator()(RimeSessionState* state) const { delete state; }

int32_t utf8_byte_offset_to_utf16(const std::string& text, int64_t offset) {
  if (offset <= 0 || text.empty()) return 0;
  const size_t end = std::min<size_t>(static_cast<size_t>(offset), text.size());
  size_t pos = 0;
  int32_t units = 0;
  while (pos < end) {
    const auto b = static_cast<unsigned char>(text[pos]);
    const size_t left = text.size() - pos;
    if (b < 0x80) {
      pos += 1;
      units += 1;
    } else if ((b & 0xe0) == 0xc0) {
      pos += left >= 2 ? 2 : 1;
      units += 1;
    } else if ((b & 0xf0) == 0xe0) {
      pos += left >= 3 ? 3 : 1;
      units += 1;
    } else if ((b & 0xf8) == 0xf0) {
      if (left >= 4) {
        pos += 4;
        units += 2;
      } else {
        pos += 1;
        units += 1;
      }
    } else {
      pos += 1;
      units += 1;
    }
  }
  return units;
}

void drop_last_character(std::string& text) {
  if (text.empty()) return;
  size_t end = text.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
}

int32_t rime_core_ai_state() {
  switch (zavo::shared_engine().state()) {
    case zavo::EngineState::loading: return ZAVO_AI_LOADING;
    case zavo::EngineState::ready: return ZAVO_AI_READY;
    case zavo::EngineState::failed: return ZAVO_AI_UNAVAILABLE;
    case zavo::EngineState::off: return ZAVO_AI_OFF;
    default: return ZAVO_AI_UNAVAILABLE;
  }
}

uint64_t ensure_session_locked(RimeCoreState* state, RimeSessionState* session) {
  RimeApi* api = rime_api();
  if (!api || api->is_maintenance_mode()) return 0;
  bool apply = false;
  if (session->session_id != 0) {
    if (api->find_session(session->session_id)) return session->session_id;
    {
      std::lock_guard lock(state->sessions_mutex);
      state->sessions.erase(session->session_id);
    }
    session->session_id = 0;
    session->native.reset();
    session->native_schema.reset();
    apply = true;
  } else {
    // the mode chosen while no session could be had (a Shift during the first deploy) is the
    // new session's, whether or not the host is named
    apply = session->recreate || !session->app_id.empty() || state->mode_chosen_unserved;
  }
  const RimeSessionId id = api->create_session();
  if (!id) return 0;
  session->ai_saved = false;
  session->session_id = id;
  {
    std::lock_guard lock(state->sessions_mutex);
    state->sessions[id] = session;
  }
  if (apply) apply_session_options_locked(state, session, api);
  state->mode_chosen_unserved = false;
  session->recreate = false;
  return id;
}

void apply_session_options_locked(RimeCoreState* state, RimeSessionState* session, RimeApi* api) {
  const RimeSessionId id = session->session_id;
  if (!id) return;
  if (state->ascii_mode_known) api->set_option(id, "ascii_mode", state->ascii_mode);
  if (state->ascii_punct_known) api->set_option(id, "ascii_punct", state->ascii_punct);

  if (app_id_is_plain(session->app_id)) {
    const std::string key = "app_options/" + session->app_id;
    for (const char* name : {"zavo", "squirrel"}) {
      if (!config_file_exists(*state->core, name)) continue;
      RimeConfig config = {nullptr};
      if (!api->config_open(name, &config)) continue;
      int set = 0;
      RimeConfigIterator it;
      if (api->config_begin_map(&it, &config, key.c_str())) {
        while (api->config_next(&it)) {
          Bool value = False;
          if (it.key && it.path && api->config_get_bool(&config, it.path, &value)) {
            api->set_option(id, it.key, value);
            ++set;
          }
        }
        api->config_end(&it);
      }
      api->config_close(&config);
      if (set > 0) break;
    }
  }

  if (session->secure_input) {
    if (!session->ai_saved) {
      session->saved_ai_rerank = api->get_option(id, "ai_rerank");
      session->saved_ai_no_log = api->get_option(id, "ai_no_log");
      session->ai_saved = true;
    }
    api->set_option(id, "ai_no_log", True);
    api->set_option(id, "ai_rerank", False);
  } else if (session->ai_saved) {
    api->set_option(id, "ai_no_log", session->saved_ai_no_log);
    api->set_option(id, "ai_rerank", session->saved_ai_rerank);
    session->ai_saved = false;
  }
}

native::NativeSession* native_for_locked(RimeSessionState* session, RimeApi* api, uint64_t id) {
  if (!api || id == 0) return nullptr;
  // The whole id: a cut-off id would never match and rebuild the native session every key.
  if (session->native_schema && native::schema_is(id, *session->native_schema) &&
      (!session->native || session->native->rime_id() == id))
    return session->native.get();
  const std::string schema = current_schema_locked(api, id);
  session->native.reset();
  session->native = native::NativeSession::create(id);
  session->native_schema = schema;
  return session->native.get();
}

SnapshotData capture_snapshot_locked(RimeApi* api, uint64_t id, bool handled, bool native_menu) {
  SnapshotData data;
  data.handled = handled;
  data.ai_state = rime_core_ai_state();
  if (!api || id == 0) return data;

  if (RIME_API_AVAILABLE(api, get_input)) {
    const char* input = api->get_input(id);
    if (input && *input) data.raw_input = std::string(input);
  }

  RIME_STRUCT(RimeCommit, commit);
  if (api->get_commit(id, &commit)) {
    if (commit.text && *commit.text) data.commit_text = std::string(commit.text);
    api->free_commit(&commit);
  }

  RIME_STRUCT(RimeContext, ctx);
  native::CompositionView view;
  if (native_menu && native::read_composition(id, view)) {
    // The native session writes the whole menu; librime's page would be built only to be dropped.
    if (view.composing) {
      data.preedit = std::move(view.preedit);
      data.preedit_caret = utf8_byte_offset_to_utf16(data.preedit, view.caret);
      data.preedit_sel_start = utf8_byte_offset_to_utf16(data.preedit, view.sel_start);
      data.preedit_sel_end = utf8_byte_offset_to_utf16(data.preedit, view.sel_end);
      if (!view.commit_preview.empty()) data.commit_preview = std::move(view.commit_preview);
    }
    data.is_last_page = false;
  } else if (api->get_context(id, &ctx)) {
    if (ctx.composition.preedit) {
      data.preedit = ctx.composition.preedit;
      data.preedit_caret = utf8_byte_offset_to_utf16(data.preedit, ctx.composition.cursor_pos);
      data.preedit_sel_start = utf8_byte_offset_to_utf16(data.preedit, ctx.composition.sel_start);
      data.preedit_sel_end = utf8_byte_offset_to_utf16(data.preedit, ctx.composition.sel_end);
    }
    if (RIME_STRUCT_HAS_MEMBER(ctx, ctx.commit_text_preview) && ctx.commit_text_preview &&
        *ctx.commit_text_preview)
      data.commit_preview = std::string(ctx.commit_text_preview);
    data.page_size = static_cast<uint32_t>(std::max(0, ctx.menu.page_size));
    data.page_no = static_cast<uint32_t>(std::max(0, ctx.menu.page_no));
    data.is_last_page = ctx.menu.is_last_page;
    if (ctx.menu.num_candidates > 0 && ctx.menu.candidates) {
      char** labels =
          RIME_STRUCT_HAS_MEMBER(ctx, ctx.select_labels) ? ctx.select_labels : nullptr;
      const char* keys = ctx.menu.select_keys;
      const size_t nkeys = keys ? std::strlen(keys) : 0;
      for (int i = 0; i < ctx.menu.num_candidates; ++i) {
        const RimeCandidate& rc = ctx.menu.candidates[i];
        CandidateData cand;
        cand.text = rc.text ? rc.text : "";
        if (rc.comment && *rc.comment) cand.comment = std::string(rc.comment);
        if (labels && labels[i] && *labels[i]) {
          cand.label = std::string(labels[i]);
        } else if (static_cast<size_t>(i) < nkeys) {
          cand.label = std::string(1, keys[i]);
        } else {
          cand.label = std::to_string((i + 1) % 10);
        }
        data.candidates.push_back(std::move(cand));
      }
      data.highlighted = ctx.menu.highlighted_candidate_index;
    }
    api->free_context(&ctx);
  }

  RIME_STRUCT(RimeStatus, status);
  if (api->get_status(id, &status)) {
    data.schema_id = status.schema_id ? status.schema_id : "";
    data.schema_name = status.schema_name ? status.schema_name : "";
    data.composing = status.is_composing;
    data.ascii_mode = status.is_ascii_mode;
    data.full_shape = status.is_full_shape;
    data.simplified = status.is_simplified;
    data.ascii_punct = status.is_ascii_punct;
    api->free_status(&status);
  }
  return data;
}

std::unique_ptr<RimeSessionState, RimeSessionStateDeleter> rime_session_create(
    RimeCoreState* state, ZavoSession* owner) {
  std::unique_ptr<RimeSessionState, RimeSessionStateDeleter> session(new RimeSessionState);
  session->owner = owner;
  session->saved_ai_rerank = true;
  if (state) {
    std::lock_guard lock(state->api_mutex);
    ensure_session_locked(state, session.get());
  }
  return session;
}

void rime_session_destroy(RimeCoreState* state, RimeSessionState* session) {
  if (!state || !session) return;
  ctxlink_unbind_session(session->owner);
  std::lock_guard lock(state->api_mutex);
  {
    std::lock_guard key(state->key_mutex);
    if (state->watch_session == session->owner) state->watch_session = nullptr;
  }
  if (session->session_id != 0) {
    session->native.reset();
    RimeApi* api = rime_api();
    if (api && api->find_session(session->session_id)) api->destroy_session(session->session_id);
    std::lock_guard sessions(state->sessions_mutex);
    state->sessions.erase(session->session_id);
    session->session_id = 0;
  }
}

namespace {

// One key into librime and the native session; the caller holds api_mutex and has the session.
SnapshotData process_key_locked(RimeCoreState* state, RimeSessionState* session,
                                ZavoSession* owner, RimeApi* api, uint64_t id, bool secure,
                                int32_t keycode, int32_t modifiers) {
  bool handled;
  if (native::NativeSession* ns = native_for_locked(session, api, id)) {
    ns->after_rime();
    const uint16_t verdict = ns->before_key(keycode, modifiers);
    handled = (verdict & 0x100) ? (verdict & 0xff) != 0 : api->process_key(id, keycode, modifiers);
  } else {
    handled = api->process_key(id, keycode, modifiers);
  }
  native::release_idle_user_dict_handles(false);
  session->shift_pressed = lone_shift_press(keycode, modifiers) ? HeldKey{keycode, modifiers} : HeldKey{};
  state->ascii_mode = api->get_option(id, "ascii_mode");
  state->ascii_punct = api->get_option(id, "ascii_punct");
  state->ascii_mode_known = state->ascii_punct_known = true;

  if (!(modifiers & kReleaseMask)) {
    const bool counts = (handled && (keycode == '\'' || (keycode >= 'a' && keycode <= 'z'))) ||
                        (keycode == kBackSpace && handled);
    std::lock_guard key(state->key_mutex);
    if (counts && !secure) {
      state->watch_session = owner;
      state->key_serial = state->key_serial >= 2147483647 ? 1 : state->key_serial + 1;
      state->key_time = state->now();
      state->refresh_count = 0;
      state->late_notified = false;
    } else {
      state->watch_session = nullptr;
    }
  }
  SnapshotData data = finish_locked(state, session, api, id, handled);
  if (!data.composing || data.preedit.empty()) clear_watch(state);
  diag_after_key_locked(state, session, api, id, keycode, modifiers, handled, data);
  return data;
}

// Types the held keys into the session, in order; returns what they committed, as the host
// would show it: with the character of each key that nobody handled, less the character a
// BackSpace nobody handled takes back.
std::string replay_held_locked(RimeCoreState* state, RimeSessionState* session,
                               ZavoSession* owner, RimeApi* api, uint64_t id) {
  std::string committed;
  std::vector<HeldKey> held;
  held.swap(session->held_keys);
  for (const HeldKey& key : held) {
    if (key.stays_typed) {
      const char* input = RIME_API_AVAILABLE(api, get_input) ? api->get_input(id) : nullptr;
      if (input && *input) {
        committed += input;
        api->clear_composition(id);
      }
      committed += static_cast<char>(key.code);
      continue;
    }
    SnapshotData data = process_key_locked(state, session, owner, api, id,
                                           session->secure_input, key.code, key.modifiers);
    if (data.commit_text) committed += *data.commit_text;
    if (data.handled) continue;
    if (types_character(key.code, key.modifiers)) committed += static_cast<char>(key.code);
    else if (key.code == kBackSpace && key.modifiers == 0) drop_last_character(committed);
  }
  return committed;
}

}  // namespace

SnapshotData rime_session_activate(RimeCoreState* state, RimeSessionState* session,
                                   ZavoSession* owner, const std::string& app_id, bool secure,
                                   int32_t source, const std::string& text) {
  ctxlink_bind_session(owner, app_id, secure, source, text, true);
  std::lock_guard lock(state->api_mutex);
  session->app_id = app_id;
  session->secure_input = secure;
  // A new activation starts afresh: keys held for the field before are not typed into it.
  session->held_keys.clear();
  const uint64_t id = ensure_session_locked(state, session);
  clear_watch(state);
  RimeApi* api = rime_api();
  if (id) apply_session_options_locked(state, session, api);
  return finish_locked(state, session, api, id, false);
}

SnapshotData rime_session_deactivate(RimeCoreState* state, RimeSessionState* session,
                                     ZavoSession* owner) {
  ctxlink_unbind_session(owner);
  std::lock_guard lock(state->api_mutex);
  clear_watch(state);
  RimeApi* api = rime_api();
  std::string replayed;
  if (!session->held_keys.empty()) {
    const uint64_t id = ensure_session_locked(state, session);
    if (!id) return commit_held(state, session);
    replayed = replay_held_locked(state, session, owner, api, id);
  }
  if (api && session->session_id != 0 && api->find_session(session->session_id)) {
    api->commit_composition(session->session_id);
    SnapshotData data = finish_locked(state, session, api, session->session_id, false);
    prepend_commit(data, replayed);
    return data;
  }
  return capture_snapshot_locked(nullptr, 0, false);
}

void keep_composition_locked(RimeSessionState* session, RimeApi* api) {
  if (!api || session->session_id == 0 || session->secure_input) return;
  const char* input = RIME_API_AVAILABLE(api, get_input) ? api->get_input(session->session_id)
                                                         : nullptr;
  if (!input || !*input) return;
  std::vector<HeldKey> keys;
  for (const char* c = input; *c; ++c)
    if (types_character(static_cast<unsigned char>(*c), 0)) keys.push_back({*c, 0});
  session->held_keys.insert(session->held_keys.begin(), keys.begin(), keys.end());
}

SnapshotData rime_session_process_key(RimeCoreState* state, RimeSessionState* session,
                                      ZavoSession* owner, const std::string& app_id, bool secure,
                                      int32_t source, const std::string& text, int32_t keycode,
                                      int32_t modifiers) {
  ctxlink_bind_session(owner, app_id, secure, source, text, false);
  std::lock_guard lock(state->api_mutex);
  session->app_id = app_id;
  session->secure_input = secure;
  uint64_t id = ensure_session_locked(state, session);
  RimeApi* api = rime_api();
  // librime may have left maintenance since the session was asked for: the key goes into the
  // session then, after the held keys, never past them to the host.
  if (api && !id && !secure && !api->is_maintenance_mode()) id = ensure_session_locked(state, session);
  if (api && !id && !secure && api->is_maintenance_mode()) {
    // librime leaves maintenance a moment after it announced the end of a deploy or sync of
    // ours: a key typed in between waits for that moment rather than being held.
    if (session->held_keys.empty() && !maintenance_of_ours(state) &&
        maintenance_ends_soon(api))
      id = ensure_session_locked(state, session);
    else if (hold_key_locked(state, session, keycode, modifiers))
      return held_snapshot(state, session);
  }
  if (!api || !id) return capture_snapshot_locked(nullptr, 0, false);
  const std::string replayed = replay_held_locked(state, session, owner, api, id);
  // A Shift pressed while no session could be had, or in one a deploy dropped, and released
  // now: this session never saw the press, so it is shown it first and the tap switches as it
  // does outside a deploy.
  const int32_t pressed = std::exchange(session->shift_down, 0);
  if (pressed && pressed == keycode && (modifiers & kReleaseMask))
    process_key_locked(state, session, owner, api, id, secure, pressed, 0);
  SnapshotData data =
      process_key_locked(state, session, owner, api, id, secure, keycode, modifiers);
  prepend_commit(data, replayed);
  return data;
}

ZavoStatus rime_session_command(RimeCoreState* state, RimeSessionState* session,
                                ZavoSession* owner, const std::string& app_id, bool secure,
                                int32_t source, const std::string& text, int32_t command,
                                int32_t argument, SnapshotData& out) {
  ctxlink_bind_session(owner, app_id, secure, source, text, false);
  std::lock_guard lock(state->api_mutex);
  session->app_id = app_id;
  session->secure_input = secure;
  const uint64_t id = ensure_session_locked(state, session);
  RimeApi* api = rime_api();
  if ((!api || !id) && !session->held_keys.empty()) {
    // Held keys end as a composition would: cleared, or committed as typed.
    if (command == ZAVO_CMD_CLEAR) session->held_keys.clear();
    if (command != ZAVO_CMD_COMMIT) return ZAVO_STATUS_BUSY;
    out = commit_held(state, session);
    return ZAVO_STATUS_OK;
  }
  if (!api || !id) return ZAVO_STATUS_BUSY;

  switch (command) {
    case ZAVO_CMD_SELECT:
    case ZAVO_CMD_HIGHLIGHT:
    case ZAVO_CMD_FORGET:
    case ZAVO_CMD_SET_CARET:
      if (argument < 0) return ZAVO_STATUS_INVALID_ARGUMENT;
      break;
    case ZAVO_CMD_HOST_EDIT: {
      const int kind = argument & 0xff;
      if (argument < 0 || argument >= 16384 || kind < 1 || kind > 3)
        return ZAVO_STATUS_INVALID_ARGUMENT;
      break;
    }
    case ZAVO_CMD_PAGE_UP:
    case ZAVO_CMD_PAGE_DOWN:
    case ZAVO_CMD_COMMIT:
    case ZAVO_CMD_CLEAR:
    case ZAVO_CMD_REFRESH:
      break;
    default:
      return ZAVO_STATUS_INVALID_ARGUMENT;
  }
  if (command != ZAVO_CMD_REFRESH) clear_watch(state);
  const std::string replayed = replay_held_locked(state, session, owner, api, id);

  native::NativeSession* ns = native_for_locked(session, api, id);
  bool handled = false;
  const auto index = static_cast<size_t>(argument);
  switch (command) {
    case ZAVO_CMD_SELECT:
      handled = ns ? ns->select_on_page(argument)
                   : api->select_candidate_on_current_page(id, index);
      break;
    case ZAVO_CMD_HIGHLIGHT:
      if (ns) handled = ns->highlight_on_page(argument);
      else if (RIME_API_AVAILABLE(api, highlight_candidate_on_current_page))
        handled = api->highlight_candidate_on_current_page(id, index);
      break;
    case ZAVO_CMD_FORGET:
      if (ns) handled = ns->forget_on_page(argument);
      else if (RIME_API_AVAILABLE(api, delete_candidate_on_current_page))
        handled = api->delete_candidate_on_current_page(id, index);
      break;
    case ZAVO_CMD_PAGE_UP:
    case ZAVO_CMD_PAGE_DOWN: {
      const bool backward = command == ZAVO_CMD_PAGE_UP;
      if (ns) handled = ns->change_page(backward);
      else if (RIME_API_AVAILABLE(api, change_page)) handled = api->change_page(id, backward);
      break;
    }
    case ZAVO_CMD_COMMIT:
      handled = api->commit_composition(id);
      break;
    case ZAVO_CMD_CLEAR:
      api->clear_composition(id);
      handled = true;
      break;
    case ZAVO_CMD_SET_CARET:
      api->set_caret_pos(id, index);
      handled = true;
      break;
    case ZAVO_CMD_REFRESH:
      handled = (!ns || ns->untouched()) && refresh_candidates_locked(state, owner, api, id, argument);
      break;
    case ZAVO_CMD_HOST_EDIT: {
      const int kind = argument & 0xff;
      const int amount = ((argument >> 8) & 0x3f) + 1;
      if (ns) ns->host_edit(kind, amount);
      else zavo::ctxlink::invalidate();
      handled = true;
      break;
    }
  }
  out = finish_locked(state, session, api, id, handled);
  prepend_commit(out, replayed);
  return ZAVO_STATUS_OK;
}

SnapshotData rime_session_snapshot(RimeCoreState* state, RimeSessionState* session) {
  std::lock_guard lock(state->api_mutex);
  const uint64_t id = ensure_session_locked(state, session);
  RimeApi* api = rime_api();
  if (!id) {
    if (!session->held_keys.empty()) return held_snapshot(state, session);
    return capture_snapshot_locked(nullptr, 0, false);
  }
  // Keys held while librime maintained are typed now, so the caller sees what they made.
  const std::string replayed = replay_held_locked(state, session, session->owner, api, id);
  SnapshotData data = finish_locked(state, session, api, id, false);
  prepend_commit(data, replayed);
  return data;
}

ZavoStatus rime_session_set_option(RimeCoreState* state, RimeSessionState* session,
                                   const char* name, bool value, SnapshotData& out) {
  if (!name || !*name) return ZAVO_STATUS_INVALID_ARGUMENT;
  std::lock_guard lock(state->api_mutex);
  const uint64_t id = ensure_session_locked(state, session);
  RimeApi* api = rime_api();
  if (!api || !id) return ZAVO_STATUS_BUSY;
  clear_watch(state);
  const std::string option(name);
  if (session->secure_input) {
    if (option == "ai_no_log") value = true;
    if (option == "ai_rerank") value = false;
  }
  api->set_option(id, name, value);
  if (option == "ascii_mode") {
    state->ascii_mode = value;
    state->ascii_mode_known = true;
  } else if (option == "ascii_punct") {
    state->ascii_punct = value;
    state->ascii_punct_known = true;
  }
  out = finish_locked(state, session, api, id, true);
  return ZAVO_STATUS_OK;
}

ZavoStatus rime_session_get_option(RimeCoreState* state, RimeSessionState* session,
                                   const char* name, bool* out) {
  if (!name || !*name || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  std::lock_guard lock(state->api_mutex);
  const uint64_t id = ensure_session_locked(state, session);
  RimeApi* api = rime_api();
  if (!api || !id) return ZAVO_STATUS_BUSY;
  *out = api->get_option(id, name);
  return ZAVO_STATUS_OK;
}

ZavoStatus rime_session_select_schema(RimeCoreState* state, RimeSessionState* session,
                                      const char* schema_id, SnapshotData& out) {
  if (!schema_id || !*schema_id) return ZAVO_STATUS_INVALID_ARGUMENT;
  std::lock_guard lock(state->api_mutex);
  const uint64_t id = ensure_session_locked(state, session);
  RimeApi* api = rime_api();
  if (!api || !id) return ZAVO_STATUS_BUSY;
  if (!api->select_schema(id, schema_id)) return ZAVO_STATUS_FAILED;
  out = finish_locked(state, session, api, id, true);
  return ZAVO_STATUS_OK;
}

void rime_core_on_late_result(RimeCoreState* state) {
  if (!state || !state->core || !state->core->events) return;
  int32_t serial;
  {
    std::lock_guard lock(state->key_mutex);
    if (!state->watch_session || state->late_notified || state->refresh_count > 2 ||
        state->now() - state->key_time >= kLateWindow)
      return;
    state->late_notified = true;
    serial = state->key_serial;
  }
  state->core->events->post(ZAVO_EVENT_LATE_RESULT, nullptr, std::to_string(serial));
}

bool refresh_candidates_locked(RimeCoreState* state, const ZavoSession* owner, RimeApi* api,
                               uint64_t id, int32_t serial) {
  {
    std::lock_guard lock(state->key_mutex);
    if (state->watch_session != owner || serial != state->key_serial ||
        state->refresh_count > 2 ||
        state->now() - state->key_time >= kLateWindow)
      return false;
    ++state->refresh_count;
    state->late_notified = false;
  }
  RIME_STRUCT(RimeContext, ctx);
  if (!api->get_context(id, &ctx)) return false;
  const bool stale = ctx.composition.length == 0 || !ctx.composition.preedit ||
                     ctx.composition.sel_start != 0 || ctx.menu.page_no > 0 ||
                     ctx.menu.highlighted_candidate_index != 0;
  api->free_context(&ctx);
  if (stale) return false;
  const char* input = RIME_API_AVAILABLE(api, get_input) ? api->get_input(id) : nullptr;
  if (!input || !*input) return false;
  if (!RIME_API_AVAILABLE(api, get_caret_pos) || api->get_caret_pos(id) != std::strlen(input))
    return false;
  api->set_option(id, "_zavo_refresh", !api->get_option(id, "_zavo_refresh"));
  return true;
}

}  // namespace zavo::input
