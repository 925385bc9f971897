/* A C program that knows the core only through zavo_core.h: handshake, a core on a fresh user
 * folder, "nihao" typed and committed with space, everything released.
 * usage: zavo_abi_check SHARED_DIR */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "zavo_core.h"

/* A failed check is counted and the run goes on, so one run reports several failures; main turns a
   count above zero into exit code 1. */
static int failures = 0;
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* Called by nftw for each entry; a non-zero result, as from a failed remove, ends the walk. */
static int remove_entry(const char* path, const struct stat* sb, int flag, struct FTW* ftw) {
  (void)sb;
  (void)flag;
  (void)ftw;
  return remove(path);
}

static void pause_ms(long ms) {
  /* Splits into whole seconds and nanoseconds: 10 gives 0 s and 10000000 ns, 1500 gives 1 s and
     500000000 ns. */
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

int main(int argc, char** argv) {
  /* Exit code 2 means that the test could not start, as opposed to 1 for a failed one. */
  if (argc < 2) {
    fprintf(stderr, "usage: %s SHARED_DIR\n", argv[0]);
    return 2;
  }
  ZavoBuildInfo info;
  memset(&info, 0, sizeof info);
  info.struct_size = sizeof info;
  CHECK(zavo_core_handshake(1, &info) == ZAVO_STATUS_OK);
  CHECK(zavo_core_handshake(2, &info) == ZAVO_STATUS_ABI_MISMATCH);
  /* Read after the refused handshake, so that call must also leave valid values in info. */
  CHECK(info.abi_version == 1 && info.has_rime && info.has_ai);

  /* A writable array, because mkdtemp replaces the X characters in place. */
  char user[] = "/tmp/zavo-abi-XXXXXX";
  if (!mkdtemp(user)) return 2;

  ZavoCoreConfig config;
  memset(&config, 0, sizeof config);
  config.struct_size = sizeof config;
  config.shared_data_dir = argv[1];
  config.user_data_dir = user;
  ZavoCore* core = NULL;
  CHECK(zavo_core_create(&config, &core) == ZAVO_STATUS_OK);
  if (!core) {
    /* FTW_DEPTH visits a folder's contents before the folder, which remove() needs to find empty;
       FTW_PHYS keeps the walk from following symbolic links. */
    nftw(user, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 1;
  }
  /* Gives deployment at most 30000 pauses of 10 ms, about 300 seconds; the check after the loop
     catches a timeout. */
  for (int i = 0; i < 30000 && (zavo_core_deploy_state(core) == ZAVO_DEPLOY_RUNNING ||
                                 zavo_core_is_maintaining(core));
       ++i)
    pause_ms(10);
  CHECK(zavo_core_deploy_state(core) == ZAVO_DEPLOY_IDLE);

  ZavoSession* session = NULL;
  CHECK(zavo_session_create(core, &session) == ZAVO_STATUS_OK);
  const ZavoSnapshot* snap = NULL;
  ZavoHostInfo host;
  memset(&host, 0, sizeof host);
  host.struct_size = sizeof host;
  host.app_id = "abi.check";
  CHECK(zavo_session_activate(session, &host, &snap) == ZAVO_STATUS_OK);
  zavo_snapshot_release(snap);

  const char* keys = "nihao";
  for (const char* k = keys; *k; ++k) {
    snap = NULL;
    CHECK(zavo_session_process_key(session, *k, 0, &snap) == ZAVO_STATUS_OK);
    /* True only at the final "o", so candidates and preedit are examined once, for the whole
       input. */
    if (k[1] == '\0' && snap) {
      CHECK(snap->candidate_count > 0);
      CHECK(snap->preedit != NULL && snap->preedit[0] != '\0');
      CHECK(snap->struct_size == 136);
    }
    zavo_snapshot_release(snap);
  }
  snap = NULL;
  CHECK(zavo_session_process_key(session, ' ', 0, &snap) == ZAVO_STATUS_OK);
  /* Compares UTF-8 bytes, so the commit must match exactly. */
  CHECK(snap && snap->commit_text && strcmp(snap->commit_text, "你好") == 0);
  CHECK(snap && (snap->changed & ZAVO_CHANGED_COMMIT));
  zavo_snapshot_release(snap);

  char* json = NULL;
  CHECK(zavo_core_schema_list_json(core, &json) == ZAVO_STATUS_OK && json);
  zavo_string_free(json);

  snap = NULL;
  CHECK(zavo_session_deactivate(session, &snap) == ZAVO_STATUS_OK);
  zavo_snapshot_release(snap);
  /* Released in reverse order of creation, with the folder removed only after the core that uses
     it is gone. */
  zavo_session_destroy(session);
  zavo_core_destroy(core);
  nftw(user, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (failures) fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
