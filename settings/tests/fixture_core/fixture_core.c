/* A core that answers the settings entries as ZAVO_FIXTURE_MODE says:
 * "null" status 0 without a text, "eight" status 8, "badjson" a text that is not JSON,
 * "reject" status 6 with two messages, "reject_bare" status 6 without messages, "stale" one
 * field and a write that is accepted while "llm_rerank/stage2" stays true. */
#include <stdlib.h>
#include <string.h>

#include "core/include/zavo_core.h"

/* Read from the environment at each call, so a test can change the answers between calls. An unset
   variable counts as the empty mode, which gives the plain good answers. */
static const char* mode(void) {
  const char* m = getenv("ZAVO_FIXTURE_MODE");
  return m ? m : "";
}

/* The copy comes from malloc because the receiver gives it back through zavo_string_free, which
   calls free. */
static char* dup(const char* s) {
  char* out = malloc(strlen(s) + 1);
  strcpy(out, s);
  return out;
}

/* Fills info whether or not the version matches; the status alone, 0 or 2, tells the caller if it
   may go on. */
ZavoStatus zavo_core_handshake(uint32_t abi, ZavoBuildInfo* info) {
  if (info) {
    info->abi_version = ZAVO_ABI_VERSION;
    info->core_version = "fixture";
    info->git_commit = "000000000000";
    info->librime_version = "";
  }
  return abi == ZAVO_ABI_VERSION ? 0 : 2;
}
void zavo_string_free(char* s) { free(s); }

/* Shared by the describe, read and formula entries. With "eight" it returns without touching *out,
   so the caller must look at the status first. */
static ZavoStatus answer(char** out, const char* good) {
  const char* m = mode();
  if (!strcmp(m, "null")) {
    *out = NULL;
    return 0;
  }
  if (!strcmp(m, "eight")) return 8;
  *out = dup(!strcmp(m, "badjson") ? "{not json" : good);
  return 0;
}

ZavoStatus zavo_settings_describe_json(char** out) {
  /* The first field is well formed and the second has an unknown type, so a reader that skipped
     bad fields would still return one. */
  if (!strcmp(mode(), "badtype")) {
    *out = dup("[{\"key\":\"a\",\"group\":\"g\",\"type\":\"bool\",\"label\":\"A\",\"help\":\"\","
               "\"default\":true},{\"key\":\"b\",\"group\":\"g\",\"type\":\"colour\",\"label\":\"B\","
               "\"help\":\"\",\"default\":1}]");
    return 0;
  }
  if (!strcmp(mode(), "stale")) {
    *out = dup("[{\"key\":\"llm_rerank/max_candidates\",\"group\":\"g\",\"type\":\"int\","
               "\"label\":\"M\",\"help\":\"\",\"default\":10}]");
    return 0;
  }
  return answer(out, "[]");
}
ZavoStatus zavo_settings_read_json(const char* dir, char** out) {
  if (!strcmp(mode(), "nullvalue")) {
    *out = dup("{\"a\":true,\"b\":null}");
    return 0;
  }
  if (!strcmp(mode(), "stale")) {
    *out = dup("{\"llm_rerank/max_candidates\":12,\"llm_rerank/stage2\":true,"
               "\"llm_rerank/unified/fp\":true,\"zavo_fuzzy/nl\":true}");
    return 0;
  }
  return answer(out, "{}");
}
ZavoStatus zavo_formula_validate_json(const char* yaml, char** out) {
  return answer(out, "{\"ok\":true}");
}
ZavoStatus zavo_settings_write_json(const char* dir, const char* changes, char** out_error) {
  const char* m = mode();
  /* Cleared first, so a refusal without messages leaves NULL and not a stray pointer. */
  if (out_error) *out_error = NULL;
  if (!strcmp(m, "reject")) {
    if (out_error) *out_error = dup("{\"z\":\"乙不对\",\"a\":\"丙不对\",\"m\":\"甲不对\"}");
    return 6;
  }
  if (!strcmp(m, "reject_bare")) return 6;
  /* Refuses just the exact text {}, and so proves that an empty change still arrived. */
  if (!strcmp(m, "reject_empty") && !strcmp(changes, "{}")) {
    if (out_error) *out_error = dup("{\"_\":\"called with {}\"}");
    return 6;
  }
  if (!strcmp(m, "reject_badjson")) {
    /* Valid JSON, but an array where the messages are expected as an object. */
    if (out_error) *out_error = dup("[1]");
    return 6;
  }
  if (!strcmp(m, "eight")) return 8;
  return 0;
}
