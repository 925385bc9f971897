#include "settings/core/settings_core_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static const char* const kNames[ZAVO_SETTINGS_API_ENTRIES] = {
    "zavo_settings_describe_json", "zavo_settings_read_json", "zavo_settings_write_json",
    "zavo_formula_validate_json",  "zavo_skin_process",       "zavo_skin_image_free",
};

_Static_assert(sizeof(ZavoSettingsApi) == ZAVO_SETTINGS_API_ENTRIES * sizeof(void*),
               "one pointer per entry point");

static void put_error(char* error, size_t size, const char* format, const char* arg) {
  if (!error || size == 0) return;
  snprintf(error, size, format, arg ? arg : "");
}

const char* zavo_settings_api_entry_name(size_t index) {
  return index < ZAVO_SETTINGS_API_ENTRIES ? kNames[index] : NULL;
}

ZavoSettingsApi* zavo_settings_api_load(const char* path, char* error, size_t error_size) {
  if (!path) {
    put_error(error, error_size, "%s", "no library path");
    return NULL;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    put_error(error, error_size, "%s", dlerror());
    return NULL;
  }
  ZavoSettingsApi* api = (ZavoSettingsApi*)calloc(1, sizeof(ZavoSettingsApi));
  if (!api) {
    put_error(error, error_size, "%s", "out of memory");
    return NULL;
  }
  void** slots = (void**)api;
  for (size_t i = 0; i < ZAVO_SETTINGS_API_ENTRIES; ++i) {
    dlerror();
    void* symbol = dlsym(handle, kNames[i]);
    if (!symbol) {
      put_error(error, error_size, "missing symbol %s", kNames[i]);
      free(api);
      return NULL;
    }
    slots[i] = symbol;
  }
  return api;
}
