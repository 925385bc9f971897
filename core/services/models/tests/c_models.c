/* The model entry points through zavo_core.h alone, end to end on real files: a wrong-size
 * staged model is refused, the right one installs and shows active, a two-model combination
 * loads, and removing a model the combination uses is refused. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "zavo_core.h"

/* Root of the files used here. main fills it through mkdtemp before the first put, which builds
   its paths from it. */
static char dir[256];

/* Writes text, then pads with x up to size: "GGUF" with 64 gives 4 + 60 bytes. A size below the
   text's length adds nothing, so 0 writes the text as it is. */
static void put(const char* name, const char* text, size_t size) {
  char path[512];
  FILE* f;
  size_t i, n = strlen(text);
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "wb");
  /* Status 2 means the setup failed; a failed check ends with 1. */
  if (!f) exit(2);
  fwrite(text, 1, n, f);
  for (i = n; i < size; ++i) fputc('x', f);
  fclose(f);
}

/* Null text counts as a missing part, so a call that gave no output fails the check instead of
   crashing strstr. */
static int has(const char* text, const char* part) {
  if (text && strstr(text, part)) return 1;
  fprintf(stderr, "c_models: missing %s in %s\n", part, text ? text : "(null)");
  return 0;
}

int main(void) {
  char path[1024], models[512], user[300], catalog[512];
  char* out = NULL;
  /* mkdtemp replaces the X characters in place, which is why the name is copied into a writable
     array. */
  strcpy(dir, "/tmp/zavo-c-models-XXXXXX");
  if (!mkdtemp(dir)) return 2;
  snprintf(user, sizeof user, "%s/user", dir);
  snprintf(models, sizeof models, "%s/user/.zavo-models", dir);
  snprintf(catalog, sizeof catalog, "%s/models.json", dir);
  /* Made before its lumeric subfolder, as mkdir creates one level at a time. */
  mkdir(user, 0700);
  snprintf(path, sizeof path, "%s/lumeric", user);
  mkdir(path, 0700);
  put("models.json", "{\"models\":[{\"id\":\"m\",\"file\":\"m.gguf\",\"size\":64}]}", 0);
  put("short.gguf", "GGUF", 63);
  put("m.gguf", "GGUF", 64);

  snprintf(path, sizeof path, "%s/short.gguf", dir);
  /* 63 bytes against the 64 in the catalog. */
  if (zavo_models_install_staged(catalog, "m", path, NULL, models, user, &out) != 6) return 1;
  if (!has(out, "\"size_mismatch\"")) return 1;
  zavo_string_free(out);
  snprintf(path, sizeof path, "%s/m.gguf", dir);
  /* out still holds the freed pointer from the refusal above; the second condition checks that a
     success resets it to null. */
  if (zavo_models_install_staged(catalog, "m", path, NULL, models, user, &out) != 0 || out) return 1;
  if (zavo_models_catalog_json(catalog, models, user, &out) != 0) return 1;
  if (!has(out, "\"active\":true")) return 1;
  zavo_string_free(out);

  put("user/lumeric/a.gguf", "GGUF", 40);
  put("user/lumeric/a.txt", "va", 0);
  put("user/lumeric/b.gguf", "GGUF", 50);
  put("user/lumeric/b.txt", "vb", 0);
  put("user/lumeric/library.json",
      "{\"models\":[{\"id\":\"a\",\"file\":\"a.gguf\",\"vocab\":\"a.txt\",\"size\":40},"
      "{\"id\":\"b\",\"file\":\"b.gguf\",\"vocab\":\"b.txt\",\"size\":50}]}",
      0);
  if (zavo_lumeric_write_json(user,
                              "{\"enabled\":true,\"mode\":\"fused\",\"id_a\":\"a\",\"id_b\":\"b\","
                              "\"weight_a\":0.33333}",
                              &out) != 0 || out)
    return 1;
  if (zavo_lumeric_read_json(user, &out) != 0) return 1;
  /* 0.33333 is kept with four decimals; the comma in the pattern makes sure no further digit
     follows. */
  if (!has(out, "\"weight_a\":0.3333,") || !has(out, "\"load\":{\"fused\":true")) return 1;
  zavo_string_free(out);
  snprintf(path, sizeof path, "%s/lumeric/b.txt", user);
  if (zavo_lumeric_references(user, path) != 1) return 1;
  /* Model b is half of the enabled fused pair, so removing it must give 6 and a message. */
  if (zavo_lumeric_remove_json(user, "b", &out) != 6 || !has(out, "正在使用这个模型")) return 1;
  zavo_string_free(out);

  snprintf(path, sizeof path, "rm -rf '%s'", dir);
  return system(path) == 0 ? 0 : 1;
}
