/* The C interface of libzavo_input_core.
 *
 * Plain records whose first member is their own size, opaque handles, small integer
 * enumerations and entry points returning ZavoStatus. Strings are UTF-8 and NUL-terminated.
 * Snapshots and strings handed out by the core are single malloc blocks released with
 * zavo_snapshot_release and zavo_string_free. Layouts below are fixed byte for byte
 * (64-bit pointers, natural alignment) and checked at compile time. */
#ifndef ZAVO_CORE_H_
#define ZAVO_CORE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zavo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller passes the value it was compiled with to zavo_core_handshake, which takes no core
   handle and so can run before zavo_core_create; ZAVO_STATUS_ABI_MISMATCH is the status for a
   disagreement. Being a macro, the number is fixed in the caller's binary and does not follow a
   core library replaced later. */
#define ZAVO_ABI_VERSION 1u

/* ---- enumerations ---------------------------------------------------------------------- */

typedef uint32_t ZavoStatus;
/* The values are spelled out because they cross a binary boundary: renumbering one would change
   its meaning for callers already built. ZAVO_STATUS_OK is 0, so in C a status used as a condition
   is true on failure. */
enum {
  ZAVO_STATUS_OK = 0,
  ZAVO_STATUS_INVALID_ARGUMENT = 1,
  ZAVO_STATUS_ABI_MISMATCH = 2,
  ZAVO_STATUS_BUSY = 3,
  ZAVO_STATUS_FAILED = 4,
  ZAVO_STATUS_READ_ONLY = 5,
  /* 6 and 7 are not produced */
  ZAVO_STATUS_INTERNAL = 8
};

typedef uint32_t ZavoDeployState;
/* No value stands for success: a finished deploy cannot be told here from one that was never
   started. A caller that needs the difference listens for ZAVO_EVENT_DEPLOY_SUCCESS. */
enum {
  ZAVO_DEPLOY_IDLE = 0,
  ZAVO_DEPLOY_RUNNING = 1,
  ZAVO_DEPLOY_FAILED = 2
};

typedef uint32_t ZavoEventType;
/* Numbering starts at 1, so a zeroed ZavoEventType matches no event. */
enum {
  ZAVO_EVENT_DEPLOY_START = 1,
  ZAVO_EVENT_DEPLOY_SUCCESS = 2,
  ZAVO_EVENT_DEPLOY_FAILURE = 3,
  ZAVO_EVENT_AI_STATE = 4,
  ZAVO_EVENT_SCHEMA = 5,
  ZAVO_EVENT_OPTION = 6,
  /* Pairs with ZAVO_CMD_REFRESH, which takes the key serial from this event. The callback has no
     numeric parameter for it, which leaves text as the only one able to carry it. */
  ZAVO_EVENT_LATE_RESULT = 7,
  ZAVO_EVENT_SYNC_SUCCESS = 8,
  ZAVO_EVENT_SYNC_FAILURE = 9
};

/* AI state values (ZavoAiStatus.state, ZavoSnapshot.ai_state). */
enum {
  /* Both carriers of these values are int32_t, not a typedef of their own, so the compiler will
     not notice a ZAVO_TRIP_* constant put in their place. A zeroed record reads as off. */
  ZAVO_AI_OFF = 0,
  ZAVO_AI_UNAVAILABLE = 1,
  ZAVO_AI_LOADING = 2,
  ZAVO_AI_READY = 3,
  ZAVO_AI_TRIPPED = 4,
  ZAVO_AI_PAUSED = 5
};

/* Trip kinds of the AI breaker (ZavoAiStatus.trip_reason). */
enum {
  ZAVO_TRIP_NONE = 0,
  ZAVO_TRIP_CRASHES = 1,
  ZAVO_TRIP_STALLED = 2
};

/* Bits of ZavoSnapshot.changed, against the previous snapshot of the same session. */
enum {
  /* Each constant is one bit, so they combine and must be tested with &, not ==. Example: a key
     that commits text and empties the composition gives at least 1 | 8 = 9, and comparing that
     with ZAVO_CHANGED_COMMIT would miss the commit. */
  ZAVO_CHANGED_COMPOSITION = 1u,
  ZAVO_CHANGED_MENU = 2u,
  ZAVO_CHANGED_STATUS = 4u,
  ZAVO_CHANGED_COMMIT = 8u
};

/* Commands of zavo_session_command. */
enum {
  ZAVO_CMD_SELECT = 1,     /* argument: index on the page, >= 0 */
  ZAVO_CMD_HIGHLIGHT = 2,  /* argument: index on the page, >= 0 */
  ZAVO_CMD_FORGET = 3,     /* argument: index on the page, >= 0 */
  ZAVO_CMD_PAGE_UP = 4,
  ZAVO_CMD_PAGE_DOWN = 5,
  ZAVO_CMD_COMMIT = 6,
  ZAVO_CMD_CLEAR = 7,
  ZAVO_CMD_SET_CARET = 8,  /* argument: caret position, >= 0 */
  ZAVO_CMD_REFRESH = 9,    /* argument: key serial from ZAVO_EVENT_LATE_RESULT */
  /* Amount is stored less one, so six bits hold 1 to 64 and an amount of zero cannot be expressed.
     Example: kind 2 with amount 5 is 2 | (4 << 8) = 1026. */
  ZAVO_CMD_HOST_EDIT = 10  /* argument: kind (1..3) in bits 0-7, amount-1 in bits 8-13 */
};

/* librime's release flag in the modifier mask. */
#define ZAVO_MODIFIER_RELEASE (1 << 30)

/* ---- opaque handles ---------------------------------------------------------------------- */

typedef struct ZavoCore ZavoCore;
/* Declared but not defined here, so callers can hold only a pointer and the contents can change
   without touching the binary interface. The distinct type also lets the compiler reject a
   ZavoCore passed for a session. */
typedef struct ZavoSession ZavoSession;

/* ---- records ----------------------------------------------------------------------------- */

typedef void (*ZavoEventCallback)(void* user_data, ZavoEventType type,
                                  const ZavoSession* session, const char* text);

/* Caller-filled, read once by zavo_core_create; struct_size at least 88. */
typedef struct ZavoCoreConfig {
  /* The caller sets this to sizeof(ZavoCoreConfig). Zeroing the record first leaves the optional
     strings and the callback null, which selects their defaults. */
  uint32_t struct_size;
  const char* shared_data_dir;        /* required */
  const char* user_data_dir;          /* required */
  const char* log_dir;                /* null/empty: "logs" under user_data_dir */
  const char* state_dir;              /* null: user_data_dir */
  const char* app_name;               /* null/empty: "rime.zavo" */
  const char* distribution_name;      /* null/empty: "Zavo" */
  const char* distribution_code_name; /* null/empty: "Zavo" */
  const char* distribution_version;   /* null/empty: "0.1.0" */
  ZavoEventCallback event_callback;   /* may be null: no events */
  void* event_user_data;
} ZavoCoreConfig;

/* Filled by zavo_core_handshake; struct_size at least 34. Strings are static. */
typedef struct ZavoBuildInfo {
  /* The minimum of 34 is where the last member ends (has_ai, one byte at offset 33); sizeof gives
     40 because the pointers force the record up to a multiple of 8. */
  uint32_t struct_size;
  uint32_t abi_version;
  const char* core_version;
  const char* git_commit;
  const char* librime_version;
  bool has_rime;
  bool has_ai;
} ZavoBuildInfo;

/* Filled by zavo_core_ai_get_status; struct_size at least 32 (40 for busy_until_unix_ms). */
typedef struct ZavoAiStatus {
  /* Must be set before the call although the record is an output: it is how the core learns how
     much memory it may fill. With 32 the record ends after tripped_at_unix_ms (24 + 8), and
     busy_until_unix_ms lies outside it. */
  uint32_t struct_size;
  int32_t state;
  int32_t trip_reason;
  uint32_t consecutive_crashes;
  uint32_t consecutive_timeouts;
  int64_t tripped_at_unix_ms;
  int64_t busy_until_unix_ms;
} ZavoAiStatus;

/* Caller-filled, read by zavo_session_activate; struct_size above 16. */
typedef struct ZavoHostInfo {
  /* Above 16 because secure_input is the byte at offset 16: a size of 16 would end just before it,
     and 17 is the smallest that includes it. */
  uint32_t struct_size;
  const char* app_id; /* null taken as empty */
  bool secure_input;
} ZavoHostInfo;

/* Caller-filled, read by zavo_session_set_host_context; struct_size at least 32. */
typedef struct ZavoHostContext {
  uint32_t struct_size;
  const char* text_before_cursor;
  int32_t source; /* 0: no text */
  uint64_t generation;
} ZavoHostContext;

/* Has no size member, unlike the other records: candidates is walked as an array with a fixed step
   of 32 bytes, so a larger record would misplace every entry after the first for callers already
   built. The strings lie in the snapshot's block and must be copied if they are needed after its
   release. */
typedef struct ZavoCandidate {
  const char* text;
  const char* comment; /* null when none */
  const char* label;   /* null when none */
  uint32_t flags;
} ZavoCandidate;

/* Core-allocated, read-only; one malloc block holding the header, the candidates and every
 * string. Release with zavo_snapshot_release. */
typedef struct ZavoSnapshot {
  /* Written by the core here, not by the caller, who can check it before reading the members. */
  uint32_t struct_size; /* 136 */
  uint64_t serial;
  /* Relative to the snapshot just before, so a caller that discards one unread also loses the
     changes it reported. */
  uint32_t changed;     /* ZAVO_CHANGED_* bits */
  bool handled;
  const char* commit_text;    /* or null */
  const char* preedit;        /* never null */
  /* Not an index into preedit, which is UTF-8. Example: after the first character of "你好" the
     caret is 1, while the byte offset is 3; a character outside the basic plane counts as 2 units
     and takes 4 bytes. */
  int32_t preedit_caret;      /* UTF-16 code units */
  int32_t preedit_sel_start;
  int32_t preedit_sel_end;
  const char* commit_preview; /* or null */
  const ZavoCandidate* candidates; /* null when none */
  uint32_t candidate_count;
  /* Signed for the sake of -1. Test for that before comparing with candidate_count: the mixed
     comparison converts -1 to 4294967295. */
  int32_t highlighted;        /* -1 when no candidates */
  uint32_t page_size;
  uint32_t page_no;
  bool is_last_page;
  const char* schema_id;      /* never null */
  const char* schema_name;    /* never null */
  bool composing;
  bool ascii_mode;
  bool full_shape;
  bool simplified;
  bool ascii_punct;
  int32_t ai_state;
  const char* raw_input;      /* or null */
} ZavoSnapshot;

/* ---- entry points ------------------------------------------------------------------------ */

ZAVO_API ZavoStatus zavo_core_handshake(uint32_t abi_version, ZavoBuildInfo* info);
/* For the char* results handed out through out_json and out_text. The strings in ZavoBuildInfo are
   static and those in a snapshot are parts of a larger block, so neither may be passed here. */
ZAVO_API void zavo_string_free(char* s);
/* One call ends the header, the candidates and all their strings together, so no pointer read from
   the snapshot may be used afterwards. */
ZAVO_API void zavo_snapshot_release(const ZavoSnapshot* s);

ZAVO_API ZavoStatus zavo_core_create(const ZavoCoreConfig* config, ZavoCore** out);
ZAVO_API void zavo_core_destroy(ZavoCore* core);
ZAVO_API void zavo_core_mark_planned_exit(ZavoCore* core);
/* The returned status is separate from the deploy's progress, which is read with
   zavo_core_deploy_state or arrives as the ZAVO_EVENT_DEPLOY_* events. */
ZAVO_API ZavoStatus zavo_core_deploy(ZavoCore* core, bool full_check);
ZAVO_API ZavoDeployState zavo_core_deploy_state(ZavoCore* core);
ZAVO_API ZavoStatus zavo_core_sync_user_data(ZavoCore* core);
ZAVO_API bool zavo_core_is_maintaining(ZavoCore* core);
ZAVO_API ZavoStatus zavo_core_config_get_json(ZavoCore* core, const char* config_id,
                                              const char* key, char** out_json);
ZAVO_API ZavoStatus zavo_core_schema_list_json(ZavoCore* core, char** out_json);
ZAVO_API ZavoStatus zavo_core_reload_settings(ZavoCore* core);
ZAVO_API ZavoStatus zavo_core_ai_get_status(ZavoCore* core, ZavoAiStatus* out);
ZAVO_API ZavoStatus zavo_core_ai_set_enabled(ZavoCore* core, bool enabled);
ZAVO_API ZavoStatus zavo_core_ai_reset_breaker(ZavoCore* core);
ZAVO_API ZavoStatus zavo_core_diagnostics_json(ZavoCore* core, char** out_json);
ZAVO_API ZavoStatus zavo_core_cursor_swap(ZavoCore* core, const char* text, int32_t cursor,
                                          char** out_text);
ZAVO_API void zavo_core_cursor_swap_cancel(ZavoCore* core);
ZAVO_API ZavoStatus zavo_core_deleted_words_list_json(ZavoCore* core, const char* query,
                                                      int32_t offset, int32_t limit,
                                                      char** out_json);
ZAVO_API ZavoStatus zavo_core_deleted_word_restore_json(ZavoCore* core, const char* dict,
                                                        const char* raw_code, const char* text,
                                                        char** out_json);

ZAVO_API ZavoStatus zavo_session_create(ZavoCore* core, ZavoSession** out);
ZAVO_API void zavo_session_destroy(ZavoSession* session);
/* As in the other session calls with a ZavoSnapshot out parameter, the block handed out belongs to
   the caller, who releases it with zavo_snapshot_release; const means it may only be read. */
ZAVO_API ZavoStatus zavo_session_activate(ZavoSession* session, const ZavoHostInfo* info,
                                          const ZavoSnapshot** out);
ZAVO_API ZavoStatus zavo_session_deactivate(ZavoSession* session, const ZavoSnapshot** out);
/* A key release goes through this same call with ZAVO_MODIFIER_RELEASE set in modifiers. That is
   bit 30, which fits the signed parameter without reaching its sign bit. */
ZAVO_API ZavoStatus zavo_session_process_key(ZavoSession* session, int32_t keycode,
                                             int32_t modifiers, const ZavoSnapshot** out);
ZAVO_API ZavoStatus zavo_session_command(ZavoSession* session, int32_t command, int32_t argument,
                                         const ZavoSnapshot** out);
ZAVO_API ZavoStatus zavo_session_snapshot(ZavoSession* session, const ZavoSnapshot** out);
ZAVO_API ZavoStatus zavo_session_set_option(ZavoSession* session, const char* name, bool value,
                                            const ZavoSnapshot** out);
/* The option's value comes through out, since the return value is the status: a result of 0 means
   the call succeeded, not that the option is off. */
ZAVO_API ZavoStatus zavo_session_get_option(ZavoSession* session, const char* name, bool* out);
ZAVO_API ZavoStatus zavo_session_select_schema(ZavoSession* session, const char* schema_id,
                                               const ZavoSnapshot** out);
ZAVO_API ZavoStatus zavo_session_set_host_context(ZavoSession* session,
                                                  const ZavoHostContext* context);

/* ---- layout checks ----------------------------------------------------------------------- */

#ifdef __cplusplus
#define ZAVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
/* C11 spells the check _Static_assert where C++ has static_assert; the macro lets both kinds of
   caller verify the same layout with their own compiler. */
#define ZAVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* All figures below rest on this. With 4-byte pointers ZavoCoreConfig, for one, would shrink to 4
   + 10 * 4 = 44 bytes. */
ZAVO_STATIC_ASSERT(sizeof(void*) == 8, "the interface assumes 64-bit pointers");

/* 4 bytes of struct_size, 4 of padding and ten pointers of 8 make 88. */
ZAVO_STATIC_ASSERT(sizeof(ZavoCoreConfig) == 88, "ZavoCoreConfig size");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, shared_data_dir) == 8, "ZavoCoreConfig layout");
/* The size alone would not catch two pointers trading places: the record would still be 88 bytes
   while the directories were swapped for callers already built. Hence a check per member; the
   first one needs none, as it is at offset 0 by the language's rules. */
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, user_data_dir) == 16, "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, log_dir) == 24, "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, state_dir) == 32, "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, app_name) == 40, "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, distribution_name) == 48, "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, distribution_code_name) == 56,
                   "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, distribution_version) == 64, "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, event_callback) == 72, "ZavoCoreConfig layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCoreConfig, event_user_data) == 80, "ZavoCoreConfig layout");

ZAVO_STATIC_ASSERT(sizeof(ZavoBuildInfo) == 40, "ZavoBuildInfo size");
ZAVO_STATIC_ASSERT(offsetof(ZavoBuildInfo, abi_version) == 4, "ZavoBuildInfo layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoBuildInfo, core_version) == 8, "ZavoBuildInfo layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoBuildInfo, git_commit) == 16, "ZavoBuildInfo layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoBuildInfo, librime_version) == 24, "ZavoBuildInfo layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoBuildInfo, has_rime) == 32, "ZavoBuildInfo layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoBuildInfo, has_ai) == 33, "ZavoBuildInfo layout");

ZAVO_STATIC_ASSERT(sizeof(ZavoAiStatus) == 40, "ZavoAiStatus size");
ZAVO_STATIC_ASSERT(offsetof(ZavoAiStatus, state) == 4, "ZavoAiStatus layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoAiStatus, trip_reason) == 8, "ZavoAiStatus layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoAiStatus, consecutive_crashes) == 12, "ZavoAiStatus layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoAiStatus, consecutive_timeouts) == 16, "ZavoAiStatus layout");
/* consecutive_timeouts ends at 20, and a 64-bit integer must start at a multiple of 8, so 4 bytes
   of padding precede this member. */
ZAVO_STATIC_ASSERT(offsetof(ZavoAiStatus, tripped_at_unix_ms) == 24, "ZavoAiStatus layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoAiStatus, busy_until_unix_ms) == 32, "ZavoAiStatus layout");

ZAVO_STATIC_ASSERT(sizeof(ZavoHostInfo) == 24, "ZavoHostInfo size");
ZAVO_STATIC_ASSERT(offsetof(ZavoHostInfo, app_id) == 8, "ZavoHostInfo layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoHostInfo, secure_input) == 16, "ZavoHostInfo layout");

ZAVO_STATIC_ASSERT(sizeof(ZavoHostContext) == 32, "ZavoHostContext size");
ZAVO_STATIC_ASSERT(offsetof(ZavoHostContext, text_before_cursor) == 8, "ZavoHostContext layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoHostContext, source) == 16, "ZavoHostContext layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoHostContext, generation) == 24, "ZavoHostContext layout");

ZAVO_STATIC_ASSERT(sizeof(ZavoCandidate) == 32, "ZavoCandidate size");
ZAVO_STATIC_ASSERT(offsetof(ZavoCandidate, comment) == 8, "ZavoCandidate layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCandidate, label) == 16, "ZavoCandidate layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoCandidate, flags) == 24, "ZavoCandidate layout");

/* A new member moves whatever follows it, and even one placed in padding leaves this size
   unchanged, so the offsets below have to be kept in step with the record as well. */
ZAVO_STATIC_ASSERT(sizeof(ZavoSnapshot) == 136, "ZavoSnapshot size");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, serial) == 8, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, changed) == 16, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, handled) == 20, "ZavoSnapshot layout");
/* handled takes only byte 20; the next pointer starts at 24, leaving 3 bytes of padding. */
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, commit_text) == 24, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, preedit) == 32, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, preedit_caret) == 40, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, preedit_sel_start) == 44, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, preedit_sel_end) == 48, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, commit_preview) == 56, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, candidates) == 64, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, candidate_count) == 72, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, highlighted) == 76, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, page_size) == 80, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, page_no) == 84, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, is_last_page) == 88, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, schema_id) == 96, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, schema_name) == 104, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, composing) == 112, "ZavoSnapshot layout");
/* The flags from composing to ascii_punct are single bytes at 112 to 116, which holds only while
   bool is one byte in both the C and the C++ compiler. */
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, ascii_mode) == 113, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, full_shape) == 114, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, simplified) == 115, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, ascii_punct) == 116, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, ai_state) == 120, "ZavoSnapshot layout");
ZAVO_STATIC_ASSERT(offsetof(ZavoSnapshot, raw_input) == 128, "ZavoSnapshot layout");

/* The typedefs are uint32_t because the width of a C enum is left to the compiler; naming the enum
   itself as the type could change the callback's signature and the return values between
   compilers. */
ZAVO_STATIC_ASSERT(sizeof(ZavoStatus) == 4 && sizeof(ZavoDeployState) == 4 &&
                       sizeof(ZavoEventType) == 4,
                   "enumerations are 32-bit");

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The settings entry points of the core. */
#include "zavo_settings.h"
#include "zavo_sync.h"
#include "zavo_dicts.h"
#include "zavo_models.h"
#include "zavo_skin.h"

#endif /* ZAVO_CORE_H_ */
