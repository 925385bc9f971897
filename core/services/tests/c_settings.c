/* Describes, writes one setting, reads it back and sees the refusal of a value out of range,
 * through the C interface alone. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The settings header on its own, then the core header that includes it again. */
#include "zavo_settings.h"
#include "zavo_core.h"

#ifdef ZAVO_LINKS_CORE_LIBRARY
#define release(s) zavo_string_free(s)
#else
/* Only the settings service is linked; zavo_string_free releases with free(). */
#define release(s) free(s)
#endif

static int fail(const char* what) {
  fprintf(stderr, "c_settings: %s\n", what);
  return 1;
}

int main(void) {
  const char* tmp = getenv("TMPDIR");
  char dir[4096];
  char* out = NULL;
  int rc = 0;
  snprintf(dir, sizeof dir, "%s/zavo-c-settings-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(dir)) return fail("mkdtemp");

  if (zavo_settings_describe_json(&out) != 0 || !out) return fail("describe");
  if (!strstr(out, "\"key\":\"llm_rerank/max_candidates\"")) rc = fail("describe lacks the field");
  release(out);

  if (zavo_settings_write_json(dir, "{\"llm_rerank/max_candidates\":14}", &out) != 0)
    rc = fail("write");
  if (out) rc = fail("error object after a good write");

  if (zavo_settings_read_json(dir, &out) != 0 || !out) return fail("read");
  if (!strstr(out, "\"llm_rerank/max_candidates\":14,")) rc = fail("value not read back");
  release(out);

  if (zavo_settings_write_json(dir, "{\"llm_rerank/max_candidates\":21}", &out) != 6 || !out)
    rc = fail("out-of-range value accepted");
  else if (strcmp(out, "{\"llm_rerank/max_candidates\":\"词语重排候选数 须在 2 到 20 之间\"}") != 0)
    rc = fail(out);
  release(out);

  {
    char path[sizeof dir + 32];
    snprintf(path, sizeof path, "%s/zavo_settings.yaml", dir);
    remove(path);
    rmdir(dir);
  }
  return rc;
}
