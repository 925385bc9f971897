/* A stand-in core for the front end's tests. One source, several variants chosen by a
 * FAKE_VARIANT_* define: another interface version, missing entry points, a core that
 * handles every key, a core that cannot be created. Tests steer it through fake_core_*.
 * Calls that matter to the program's tests are appended to "fake_core.log" in the user data
 * directory. */
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "core/include/zavo_core.h"

/* Answers the core's C interface from a few static settings and, when the engine is switched on,
   from the letters each session holds. Most calls that return something through an out pointer
   clear it, check their arguments, add a line to the log and then build the answer. Session calls
   end in make_snapshot or engine_snapshot, whose heap block the caller gives back through
   zavo_snapshot_release. The settings belong to the loaded library, not to a core or session, so
   they outlast both and a test has to put them back itself. The live counters rise and fall with
   each create and release, which lets a test find leaks. */
#define EXPORT __attribute__((visibility("default")))

/* Both paths are cut to 1023 bytes on creation. user_dir also decides where the log goes; when it
   is empty nothing is logged. */
struct ZavoCore {
  char user_dir[1024];
  char shared_dir[1024];
};
/* Borrows its core and does not keep it alive: calls that log read s->core, so the core must
   outlive them. zavo_session_destroy does not touch the core. */
struct ZavoSession {
  ZavoCore* core;
  /* Raised by one for every snapshot built, so the first snapshot of a session carries 1. */
  uint64_t serial;
  /* the small pinyin engine (fake_core_set_engine) */
  char raw[64];
  bool ascii;
  bool ascii_punct;
  /* Not copied into snapshots; it is read back only through zavo_session_get_option. */
  bool traditional;
};

static atomic_int g_cores_live;
static atomic_int g_sessions_live;
static atomic_int g_snapshots_live;
static atomic_int g_strings_live;
static atomic_int g_planned_exits;
static int g_ai_state = ZAVO_AI_OFF;
static int g_trip_reason = 0;
static ZavoStatus g_deploy_status = ZAVO_STATUS_OK;
static ZavoDeployState g_deploy_state = ZAVO_DEPLOY_IDLE;
/* Reported only by make_snapshot, thus with the engine off. engine_snapshot works out composing
   from the session's raw letters instead. */
static bool g_composing = false;
static ZavoStatus g_option_status = ZAVO_STATUS_OK;
static ZavoStatus g_text_status = ZAVO_STATUS_OK;
static char g_text[4096];
/* Keeps a NULL answer apart from an empty one, since g_text holds "" in both cases. */
static bool g_text_null = false;
static bool g_engine = false;

/* Opens and closes the log for each line, so a test can read it at any moment, and O_APPEND keeps
   the lines in call order. A log that can't be opened is passed over silently. The text must stay
   under 1199 bytes so that n is the length really held in the buffer; the longest caller, "create"
   with a 1023-byte path, makes 1030. */
static void note(ZavoCore* core, const char* what) {
  if (!core || !core->user_dir[0]) return;
  char path[1100];
  snprintf(path, sizeof path, "%s/fake_core.log", core->user_dir);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[1200];
  int n = snprintf(line, sizeof line, "%s\n", what);
  if (write(fd, line, (size_t)n) < 0) { /* a test log only */ }
  close(fd);
}

/* The copy is counted as live until zavo_string_free takes it back, so free() alone would leave
   the counter too high. */
static char* dup_text(const char* s) {
  size_t n = strlen(s) + 1;
  char* copy = (char*)malloc(n);
  memcpy(copy, s, n);
  atomic_fetch_add(&g_strings_live, 1);
  return copy;
}

/* ---- test hooks ---- */
EXPORT void fake_core_counts(int* cores, int* sessions, int* snapshots, int* strings) {
  *cores = atomic_load(&g_cores_live);
  *sessions = atomic_load(&g_sessions_live);
  *snapshots = atomic_load(&g_snapshots_live);
  *strings = atomic_load(&g_strings_live);
}
EXPORT int fake_core_planned_exits(void) { return atomic_load(&g_planned_exits); }
EXPORT void fake_core_set_ai_state(int state) { g_ai_state = state; }
EXPORT void fake_core_set_trip_reason(int reason) { g_trip_reason = reason; }
/* The two values are independent: status is what a deploy request returns, state is what polling
   sees. A deploy request does not move the state, so a test sets "running" or "idle" by hand. */
EXPORT void fake_core_set_deploy(ZavoStatus status, ZavoDeployState state) {
  g_deploy_status = status;
  g_deploy_state = state;
}
EXPORT void fake_core_set_composing(bool composing) { g_composing = composing; }
/* Sessions compose like a tiny pinyin engine: letters build the input, space or a digit
 * picks a candidate, Return commits the letters, Escape clears, a Shift tap toggles ASCII. */
EXPORT void fake_core_set_engine(bool on) { g_engine = on; }
EXPORT void fake_core_set_option_status(ZavoStatus status) { g_option_status = status; }
/* The text (and status) that config, cursor-swap and deleted-word calls answer. */
EXPORT void fake_core_set_text(ZavoStatus status, const char* text) {
  g_text_status = status;
  g_text_null = text == NULL;
  /* Copies the text, so the caller may free its own at once; anything past 4095 bytes is cut. */
  snprintf(g_text, sizeof g_text, "%s", text ? text : "");
}

/* ---- entry points ---- */
#ifndef FAKE_VARIANT_NOHANDSHAKE
EXPORT ZavoStatus zavo_core_handshake(uint32_t version, ZavoBuildInfo* info) {
  /* A caller may pass NULL to ask only about the version. Otherwise the struct size is checked
     before any field is written, and the info is filled even when the answer is a mismatch. */
  if (info) {
    if (info->struct_size < 34) return ZAVO_STATUS_INVALID_ARGUMENT;
#ifdef FAKE_VARIANT_ABI2
    info->abi_version = 2;
#else
    info->abi_version = 1;
#endif
    /* These strings are literals, not counted copies, and must not go to zavo_string_free. */
    info->core_version = "0.1.0";
    info->git_commit = "0123456789ab";
    info->librime_version = "1.13.1";
    info->has_rime = true;
    info->has_ai = true;
  }
#ifdef FAKE_VARIANT_ABI2
  (void)version;
  /* This variant refuses whatever version is asked for, even 2. */
  return ZAVO_STATUS_ABI_MISMATCH;
#else
  return version == 1 ? ZAVO_STATUS_OK : ZAVO_STATUS_ABI_MISMATCH;
#endif
}
#endif

EXPORT void zavo_string_free(char* s) {
  if (!s) return;
  atomic_fetch_sub(&g_strings_live, 1);
  free(s);
}

/* One free is enough because the candidates and strings lie in the same block as the header. Every
   pointer taken from the snapshot dies with it. */
EXPORT void zavo_snapshot_release(const ZavoSnapshot* s) {
  if (!s) return;
  atomic_fetch_sub(&g_snapshots_live, 1);
  free((void*)s);
}

EXPORT ZavoStatus zavo_core_create(const ZavoCoreConfig* config, ZavoCore** out) {
  /* Cleared before the checks, so a refused call leaves NULL and not an old pointer. */
  if (out) *out = NULL;
  if (!out || !config || config->struct_size < 88 || !config->shared_data_dir ||
      !config->user_data_dir)
    return ZAVO_STATUS_INVALID_ARGUMENT;
#ifdef FAKE_VARIANT_FAILCREATE
  /* Bad arguments are still refused first, so this status is seen only for a valid configuration. */
  return ZAVO_STATUS_INTERNAL;
#else
  ZavoCore* core = (ZavoCore*)calloc(1, sizeof *core);
  snprintf(core->user_dir, sizeof core->user_dir, "%s", config->user_data_dir);
  snprintf(core->shared_dir, sizeof core->shared_dir, "%s", config->shared_data_dir);
  atomic_fetch_add(&g_cores_live, 1);
  char line[1100];
  snprintf(line, sizeof line, "create %s", core->shared_dir);
  note(core, line);
  *out = core;
  return ZAVO_STATUS_OK;
#endif
}

EXPORT void zavo_core_destroy(ZavoCore* core) {
  if (!core) return;
  /* Logged before the free, because the log's path is stored in the core. */
  note(core, "destroy");
  atomic_fetch_sub(&g_cores_live, 1);
  free(core);
}

EXPORT void zavo_core_mark_planned_exit(ZavoCore* core) {
  if (!core) return;
  atomic_fetch_add(&g_planned_exits, 1);
  note(core, "planned_exit");
}

EXPORT ZavoStatus zavo_core_deploy(ZavoCore* core, bool full_check) {
  (void)full_check;
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  /* Logged even when the status set by the test is a failure: the log shows that the call came,
     not that it succeeded. */
  note(core, "deploy");
  return g_deploy_status;
}

EXPORT ZavoDeployState zavo_core_deploy_state(ZavoCore* core) {
  return core ? g_deploy_state : ZAVO_DEPLOY_IDLE;
}

EXPORT ZavoStatus zavo_core_sync_user_data(ZavoCore* core) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  note(core, "sync");
  return ZAVO_STATUS_OK;
}

/* Hands out the text whatever the status is, so a caller must free a non-NULL string after a
   failure too. With a NULL text no string is counted. */
static ZavoStatus answer_text(char** out) {
  if (!out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = g_text_null ? NULL : dup_text(g_text);
  return g_text_status;
}

EXPORT ZavoStatus zavo_core_config_get_json(ZavoCore* core, const char* config_id,
                                            const char* key, char** out) {
  (void)key;
  if (out) *out = NULL;
  /* The id only has to be present: every id and key gets the same text. */
  if (!core || !config_id || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  return answer_text(out);
}

EXPORT ZavoStatus zavo_core_schema_list_json(ZavoCore* core, char** out) {
  if (!core || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = dup_text("[]");
  return ZAVO_STATUS_OK;
}

EXPORT ZavoStatus zavo_core_ai_get_status(ZavoCore* core, ZavoAiStatus* out) {
  if (!core || !out || out->struct_size < 32) return ZAVO_STATUS_INVALID_ARGUMENT;
  /* Only these two fields are written; the rest of the caller's struct keeps its values. */
  out->state = g_ai_state;
  out->trip_reason = g_trip_reason;
  return ZAVO_STATUS_OK;
}

/* Only logs. g_ai_state stays as it was, so a test that wants the status to follow must set it
   too. */
EXPORT ZavoStatus zavo_core_ai_set_enabled(ZavoCore* core, bool enabled) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  note(core, enabled ? "ai_enabled 1" : "ai_enabled 0");
  return ZAVO_STATUS_OK;
}

/* Leaves g_trip_reason alone; the log line is the only trace. */
EXPORT ZavoStatus zavo_core_ai_reset_breaker(ZavoCore* core) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  note(core, "ai_reset");
  return ZAVO_STATUS_OK;
}

EXPORT ZavoStatus zavo_core_diagnostics_json(ZavoCore* core, char** out) {
  if (!core || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = dup_text("{\"breaker\":{},\"engine\":{}}");
  return ZAVO_STATUS_OK;
}

EXPORT ZavoStatus zavo_core_cursor_swap(ZavoCore* core, const char* text, int32_t cursor,
                                        char** out) {
  if (out) *out = NULL;
  if (!core || !text || !out || cursor < 0) return ZAVO_STATUS_INVALID_ARGUMENT;
  return answer_text(out);
}

EXPORT void zavo_core_cursor_swap_cancel(ZavoCore* core) { (void)core; }

EXPORT ZavoStatus zavo_core_reload_settings(ZavoCore* core) {
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  note(core, "reload_settings");
  return ZAVO_STATUS_OK;
}

/* calloc gives empty input, both modes off and serial 0. Creation is not logged. */
EXPORT ZavoStatus zavo_session_create(ZavoCore* core, ZavoSession** out) {
  if (out) *out = NULL;
  if (!core || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  ZavoSession* s = (ZavoSession*)calloc(1, sizeof *s);
  s->core = core;
  atomic_fetch_add(&g_sessions_live, 1);
  *out = s;
  return ZAVO_STATUS_OK;
}

EXPORT void zavo_session_destroy(ZavoSession* s) {
  if (!s) return;
  atomic_fetch_sub(&g_sessions_live, 1);
  free(s);
}

/* Builds the snapshot used while the engine is off: no text, no candidates, and handled as the
   caller says. */
static ZavoStatus make_snapshot(ZavoSession* s, bool handled, const ZavoSnapshot** out) {
  if (!s || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  /* The 4 extra bytes are zero and serve as one shared empty string for preedit, schema_id and
     schema_name, so those fields are never NULL. */
  ZavoSnapshot* snap = (ZavoSnapshot*)calloc(1, sizeof(ZavoSnapshot) + 4);
  char* strings = (char*)(snap + 1);
  snap->struct_size = sizeof(ZavoSnapshot);
  snap->serial = ++s->serial;
  /* Only a session's first snapshot reports changes; with serial 2 and up the value is 0. */
  snap->changed = s->serial == 1 ? 7 : 0;
  snap->handled = handled;
  snap->preedit = strings;
  snap->schema_id = strings;
  snap->schema_name = strings;
  snap->highlighted = -1;
  snap->composing = g_composing;
  atomic_fetch_add(&g_snapshots_live, 1);
  *out = snap;
  return ZAVO_STATUS_OK;
}


/* ---- the small engine ---- */
static const char* const k_words[][3] = {
    {"ni", "你", "泥"}, {"hao", "好", "号"}, {"nihao", "你好", "拟好"}, {"zhong", "中", "种"},
};

/* Matches the whole input only. "ni" gives 你 for 0, 泥 for 1 and NULL for 2; "nih" is not in the
   table, so 0 gives "nih" itself and 1 gives NULL. In that second case the result points into the
   session's own buffer, so it must be copied before raw is cleared. */
static const char* candidate(const char* raw, int i) {
  for (size_t w = 0; w < sizeof k_words / sizeof k_words[0]; ++w)
    if (strcmp(k_words[w][0], raw) == 0) return i < 2 ? k_words[w][1 + i] : NULL;
  return i == 0 ? raw : NULL;
}

/* Counts UTF-16 units by looking at lead bytes: continuation bytes are skipped, and a four-byte
   character counts 2 for its surrogate pair. "你好" is 6 bytes and gives 2. */
static int utf16_len(const char* s) {
  int n = 0;
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if ((*p & 0xC0) == 0x80) continue;
    n += *p >= 0xF0 ? 2 : 1;
  }
  return n;
}

/* One block: header, candidates, then every string. */
static ZavoStatus engine_snapshot(ZavoSession* s, bool handled, const char* commit, bool changed,
                                  const ZavoSnapshot** out) {
  if (!s || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  char preedit[80];
  /* Only this input is split, so here positions in the preedit differ from those in raw: 6
     characters shown for 5 typed. */
  if (strcmp(s->raw, "nihao") == 0) snprintf(preedit, sizeof preedit, "ni hao");
  else snprintf(preedit, sizeof preedit, "%s", s->raw);
  const char* cands[2] = {NULL, NULL};
  uint32_t count = 0;
  if (s->raw[0])
    for (; count < 2 && (cands[count] = candidate(s->raw, (int)count)); ++count) {}
  /* The 3 covers the terminators of preedit, raw and the empty schema id; the 3 per candidate
     covers its terminator and a two-byte label. For "nihao" without a commit this gives 6 + 5 + 3
     + 8 = 22, plus 9 for each of two candidates, 40 in all, of which 32 are used. A new string in
     the snapshot must be added to this sum. */
  size_t strings = strlen(preedit) + strlen(s->raw) + 3 + (commit ? strlen(commit) + 1 : 0) + 8;
  for (uint32_t i = 0; i < count; ++i) strings += strlen(cands[i]) + 3;
  size_t size = sizeof(ZavoSnapshot) + 2 * sizeof(ZavoCandidate) + strings;
  ZavoSnapshot* snap = (ZavoSnapshot*)calloc(1, size);
  ZavoCandidate* list = (ZavoCandidate*)(snap + 1);
  /* Room for two candidates is reserved even when fewer exist, so the strings start at a fixed
     place. They come last because bytes need no alignment. */
  char* p = (char*)(list + 2);
/* Copies the text with its terminator at p, points dst at it and moves p on. It does not check the
   space left and relies on the sum above. */
#define PUT(dst, text) do { size_t n_ = strlen(text) + 1; memcpy(p, text, n_); dst = p; p += n_; } while (0)
  snap->struct_size = sizeof(ZavoSnapshot);
  snap->serial = ++s->serial;
  /* The candidates are filled in either way; this value tells the caller whether to take them or
     keep its current page. */
  snap->changed = changed ? 3 : 0;
  snap->handled = handled;
  /* Without a commit the field stays NULL from calloc, which differs from committing an empty
     string. */
  if (commit) PUT(snap->commit_text, commit);
  PUT(snap->preedit, preedit);
  /* The caret is put at the end and the selection spans the whole preedit, whatever caret commands
     came before. */
  snap->preedit_caret = utf16_len(preedit);
  snap->preedit_sel_start = 0;
  snap->preedit_sel_end = utf16_len(preedit);
  for (uint32_t i = 0; i < count; ++i) {
    PUT(list[i].text, cands[i]);
    /* Labels start at 1, matching the digit keys in engine_key: '2' picks index 1. */
    char label[3] = {(char)('1' + i), 0, 0};
    PUT(list[i].label, label);
  }
  snap->candidates = count ? list : NULL;
  snap->candidate_count = count;
  snap->highlighted = count ? 0 : -1;
  snap->page_size = 5;
  snap->is_last_page = true;
  PUT(snap->schema_id, "");
  snap->schema_name = snap->schema_id;
  snap->composing = s->raw[0] != 0;
  snap->ascii_mode = s->ascii;
  snap->ascii_punct = s->ascii_punct;
  /* NULL when nothing is composed, unlike preedit, which is then an empty string. */
  if (s->raw[0]) PUT(snap->raw_input, s->raw);
#undef PUT
  atomic_fetch_add(&g_snapshots_live, 1);
  *out = snap;
  return ZAVO_STATUS_OK;
}

static ZavoStatus engine_key(ZavoSession* s, int32_t code, int32_t mods, const ZavoSnapshot** out) {
  size_t len = strlen(s->raw);
  bool release = (mods & ZAVO_MODIFIER_RELEASE) != 0;
  /* Any release of these two codes toggles; how long the key was held is for the caller to judge.
     Letters already typed are kept. */
  if ((code == 0xFFE1 || code == 0xFFE2) && release) {
    s->ascii = !s->ascii;
    return engine_snapshot(s, true, NULL, false, out);
  }
  /* Must come before the letter test, or a shortcut such as Control-X would add "x" to the input.
     The composition is left as it is. */
  if (release || (mods & (4 | 8 | 0x4000000))) return engine_snapshot(s, false, NULL, false, out);
  /* Stops at 63 letters to leave room for the terminator. A further letter, or one typed in ASCII
     mode during a composition, falls to the last branch and is swallowed. */
  if (code >= 'a' && code <= 'z' && !s->ascii && len + 1 < sizeof s->raw) {
    s->raw[len] = (char)code;
    s->raw[len + 1] = 0;
    return engine_snapshot(s, true, NULL, true, out);
  }
  /* With nothing composed, space, digits, Return and the rest go to the host. The Delete branch
     also depends on this, since it writes at len - 1. */
  if (!len) return engine_snapshot(s, false, NULL, false, out);
  char commit[64] = "";
  if (code == ' ' || (code >= '1' && code <= '2')) {
    const char* c = candidate(s->raw, code == ' ' ? 0 : code - '1');
    /* A digit without a candidate is swallowed, not passed on: "nih" followed by 2 changes
       nothing. */
    if (!c) return engine_snapshot(s, true, NULL, false, out);
    snprintf(commit, sizeof commit, "%s", c);
  } else if (code == 0xFF0D) {
    snprintf(commit, sizeof commit, "%s", s->raw);
  } else if (code == 0xFF08) {
    /* "hao" becomes "ha". Removing the last letter leaves an empty input, which the snapshot
       reports as no longer composing. */
    s->raw[len - 1] = 0;
    return engine_snapshot(s, true, NULL, true, out);
  } else if (code == 0xFF1B) {
    s->raw[0] = 0;
    return engine_snapshot(s, true, NULL, true, out);
  } else {
    return engine_snapshot(s, true, NULL, false, out);
  }
  /* Cleared after the copy, since c may point into raw, and before the snapshot, which must show
     the composition gone. */
  s->raw[0] = 0;
  return engine_snapshot(s, true, commit, true, out);
}

static ZavoStatus engine_command(ZavoSession* s, int32_t command, int32_t argument,
                                 const ZavoSnapshot** out) {
  char commit[64] = "";
  /* Taken before any branch clears raw, so that CLEAR can tell whether there was something to
     clear. */
  bool had = s->raw[0] != 0;
  switch (command) {
    case ZAVO_CMD_SELECT: {
      const char* c = had ? candidate(s->raw, argument) : NULL;
      /* A missing candidate makes the command unhandled, whereas engine_key swallows a digit in
         the same case. */
      if (!c) return engine_snapshot(s, false, NULL, false, out);
      snprintf(commit, sizeof commit, "%s", c);
      s->raw[0] = 0;
      return engine_snapshot(s, true, commit, true, out);
    }
    case ZAVO_CMD_COMMIT:
      if (!had) return engine_snapshot(s, false, NULL, false, out);
      /* Commits the letters as typed, not the first candidate: "nihao" gives "nihao", without the
         space of the preedit. */
      snprintf(commit, sizeof commit, "%s", s->raw);
      s->raw[0] = 0;
      return engine_snapshot(s, true, commit, true, out);
    case ZAVO_CMD_CLEAR:
      s->raw[0] = 0;
      return engine_snapshot(s, had, NULL, had, out);
    default:
      /* Paging, caret moves and host edits count as handled but change nothing; tests see them
         through the log. */
      return engine_snapshot(s, true, NULL, false, out);
  }
}

EXPORT ZavoStatus zavo_session_activate(ZavoSession* s, const ZavoHostInfo* info,
                                        const ZavoSnapshot** out) {
  if (out) *out = NULL;
  if (!info || info->struct_size <= 16) return ZAVO_STATUS_INVALID_ARGUMENT;
  if (s && s->core) {
    char line[300];
    /* A missing app id is logged as an empty one. The number at the end is the secure input flag,
       so going in and out of a password field shows as separate lines. */
    snprintf(line, sizeof line, "activate %s %d", info->app_id ? info->app_id : "", info->secure_input);
    note(s->core, line);
  }
  /* Activation keeps the letters from before; only a commit, a clear or a deactivation empties
     them. */
  if (g_engine) return engine_snapshot(s, false, NULL, false, out);
  return make_snapshot(s, false, out);
}

EXPORT ZavoStatus zavo_session_deactivate(ZavoSession* s, const ZavoSnapshot** out) {
  if (out) *out = NULL;
  if (s && s->core) note(s->core, "deactivate");
  if (g_engine && s) {
    /* what was typed is committed as it stands */
    char commit[64];
    snprintf(commit, sizeof commit, "%s", s->raw);
    bool had = s->raw[0] != 0;
    s->raw[0] = 0;
    /* To leave without committing, the caller must send CLEAR first; raw is then empty and the
       snapshot carries no commit. */
    return engine_snapshot(s, had, had ? commit : NULL, had, out);
  }
  return make_snapshot(s, false, out);
}

EXPORT ZavoStatus zavo_session_process_key(ZavoSession* s, int32_t keycode, int32_t modifiers,
                                           const ZavoSnapshot** out) {
  if (out) *out = NULL;
  /* Keys are logged only with the engine on. With it off, the build variant alone decides whether
     a key is handled. */
  if (g_engine && s) {
    char line[64];
    snprintf(line, sizeof line, "key %d %d", keycode, modifiers);
    note(s->core, line);
    return engine_key(s, keycode, modifiers, out);
  }
#ifdef FAKE_VARIANT_HANDLED
  return make_snapshot(s, true, out);
#else
  return make_snapshot(s, false, out);
#endif
}

EXPORT ZavoStatus zavo_session_command(ZavoSession* s, int32_t command, int32_t argument,
                                       const ZavoSnapshot** out) {
  (void)argument;
  if (out) *out = NULL;
  /* Done before the session is looked at, so the flag falls with the engine on or off. */
  if (command == ZAVO_CMD_COMMIT || command == ZAVO_CMD_CLEAR) g_composing = false;
  if (s && s->core) {
    char line[64];
    snprintf(line, sizeof line, "command %d", command);
    note(s->core, line);
    /* The argument gets a line of its own, so a search for "command 8" matches whatever the
       argument was. For other commands the argument is not logged. */
    if (command == ZAVO_CMD_SET_CARET || command == ZAVO_CMD_HOST_EDIT) {
      snprintf(line, sizeof line, "argument %d", argument);
      note(s->core, line);
    }
  }
  if (g_engine && s) return engine_command(s, command, argument, out);
  return make_snapshot(s, true, out);
}

EXPORT ZavoStatus zavo_session_snapshot(ZavoSession* s, const ZavoSnapshot** out) {
  if (out) *out = NULL;
  return make_snapshot(s, false, out);
}

EXPORT ZavoStatus zavo_session_set_option(ZavoSession* s, const char* name, bool value,
                                          const ZavoSnapshot** out) {
  if (out) *out = NULL;
  if (!name) return ZAVO_STATUS_INVALID_ARGUMENT;
  /* Returns before the option is changed or logged, and out stays NULL, so the caller gets no new
     snapshot. */
  if (g_option_status != ZAVO_STATUS_OK) return g_option_status;
  if (g_engine && s) {
    /* An unknown name changes nothing but is still logged and answered as handled. */
    if (strcmp(name, "ascii_mode") == 0) s->ascii = value;
    if (strcmp(name, "ascii_punct") == 0) s->ascii_punct = value;
    if (strcmp(name, "traditionalization") == 0) s->traditional = value;
    char line[100];
    snprintf(line, sizeof line, "option %s %d", name, value);
    note(s->core, line);
    return engine_snapshot(s, true, NULL, false, out);
  }
  (void)value;
  return make_snapshot(s, true, out);
}

EXPORT ZavoStatus zavo_session_get_option(ZavoSession* s, const char* name, bool* out) {
  if (!s || !name || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out = false;
  /* With the engine off, any name reads as false with the status set by the test. With it on, an
     unknown name fails. */
  if (g_engine && g_option_status == ZAVO_STATUS_OK) {
    if (strcmp(name, "ascii_mode") == 0) *out = s->ascii;
    else if (strcmp(name, "ascii_punct") == 0) *out = s->ascii_punct;
    else if (strcmp(name, "traditionalization") == 0) *out = s->traditional;
    else return ZAVO_STATUS_FAILED;
  }
  return g_option_status;
}

#ifndef FAKE_VARIANT_NOSEL
/* Accepts any id that is not NULL and stores nothing; the snapshot still has an empty schema id. */
EXPORT ZavoStatus zavo_session_select_schema(ZavoSession* s, const char* schema_id,
                                             const ZavoSnapshot** out) {
  if (out) *out = NULL;
  if (!schema_id) return ZAVO_STATUS_INVALID_ARGUMENT;
  return make_snapshot(s, true, out);
}

EXPORT ZavoStatus zavo_session_set_host_context(ZavoSession* s, const ZavoHostContext* c) {
  /* Checks the size only; nothing from the context is kept. */
  return s && c && c->struct_size >= 32 ? ZAVO_STATUS_OK : ZAVO_STATUS_INVALID_ARGUMENT;
}
#endif

#ifndef FAKE_VARIANT_NOOPT
EXPORT ZavoStatus zavo_core_deleted_words_list_json(ZavoCore* core, const char* query,
                                                    int32_t offset, int32_t limit, char** out) {
  (void)query;
  (void)offset;
  (void)limit;
  if (out) *out = NULL;
  if (!core || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  /* Query, offset and limit have no effect, so every page is the same text. */
  return answer_text(out);
}

EXPORT ZavoStatus zavo_core_deleted_word_restore_json(ZavoCore* core, const char* dict,
                                                      const char* raw_code, const char* text,
                                                      char** out) {
  if (out) *out = NULL;
  if (!core || !dict || !raw_code || !text || !out) return ZAVO_STATUS_INVALID_ARGUMENT;
  return answer_text(out);
}

/* Device sync: present so the table binds them; the front end's tests do not drive them. */
typedef struct ZavoSync ZavoSync;
EXPORT ZavoStatus zavo_sync_create(ZavoCore* c, const char* n, const char* p, ZavoSyncEventCallback cb, void* u,
                                   ZavoSync** out) {
  (void)c; (void)n; (void)p; (void)cb; (void)u;
  if (out) *out = NULL;
  /* Creation fails every time, so no sync object exists and the calls below only need to return a
     fixed failure. */
  return ZAVO_STATUS_INTERNAL;
}
EXPORT void zavo_sync_destroy(ZavoSync* s) { (void)s; }
EXPORT ZavoStatus zavo_sync_start(ZavoSync* s, int32_t port, int32_t* out) {
  (void)s; (void)port; (void)out;
  return ZAVO_STATUS_INVALID_ARGUMENT;
}
/* Defines a call that sets out to NULL and fails, so there is no string to free and the live count
   stays the same. */
#define FAKE_SYNC_TEXT(name) \
  EXPORT ZavoStatus name(ZavoSync* s, char** out) { (void)s; if (out) *out = NULL; return 1; }
FAKE_SYNC_TEXT(zavo_sync_identity_json)
FAKE_SYNC_TEXT(zavo_sync_peers_json)
EXPORT ZavoStatus zavo_sync_pair(ZavoSync* s, const char* h, int32_t p, bool b) {
  (void)s; (void)h; (void)p; (void)b;
  return 1;
}
EXPORT ZavoStatus zavo_sync_confirm(ZavoSync* s, const char* peer, bool a) {
  (void)s; (void)peer; (void)a;
  return 1;
}
EXPORT ZavoStatus zavo_sync_now(ZavoSync* s, const char* peer, const char* h, int32_t p) {
  (void)s; (void)peer; (void)h; (void)p;
  return 1;
}
EXPORT ZavoStatus zavo_sync_set_peer(ZavoSync* s, const char* peer, const char* json) {
  (void)s; (void)peer; (void)json;
  return 1;
}
EXPORT ZavoStatus zavo_sync_forget(ZavoSync* s, const char* peer) {
  (void)s; (void)peer;
  return 1;
}
EXPORT ZavoStatus zavo_sync_pair_device(ZavoSync* s, const char* h, int32_t p, bool b, const char* id) {
  (void)s; (void)h; (void)p; (void)b; (void)id;
  return 1;
}
EXPORT ZavoStatus zavo_sync_open_pairing(ZavoSync* s, int32_t seconds) {
  (void)s; (void)seconds;
  return 1;
}
#endif
