/* The dictionary entry points through the C interface alone: the header must stay strict C,
 * alone and beside the settings header that defines the same status type. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zavo_dicts.h"
#include "zavo_settings.h"

int main(void) {
  char* out = NULL;
  if (zavo_dicts_set_reading_json(NULL, "", "a", "w", "", "", &out) != 1 || out) return 1;
  if (zavo_dict_pack_install_json("", "", "", NULL) != 1) return 1;
  /* Missing folders: the shipped pack is reported with empty fields. */
  if (zavo_dict_pack_status_json("/nonexistent/u", "/nonexistent/s", &out) != 0 || !out) return 1;
  if (strcmp(out, "{\"pack\":\"\",\"commit\":\"\",\"bundled_commit\":\"\",\"downloaded\":false}")) {
    fprintf(stderr, "c_dicts: %s\n", out);
    return 1;
  }
  free(out); /* what zavo_string_free does */
  return 0;
}
