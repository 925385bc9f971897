// Read-only JSON views of librime's configurations and schema list.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>

#include "core/api/core.h"
#include "core/api/logic_overrides.h"
#include "core/services/json/flat_json.h"

namespace zavo::input {

namespace {

constexpr int kMaxDepth = 32;

bool whole_int(const char* s, long long* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (errno || end == s || *end) return false;
  *out = v;
  return true;
}

bool whole_double(const char* s) {
  // Not strtod: configuration text always uses '.', whatever the process locale.
  const char* end = s + std::strlen(s);
  if (s == end) return false;
  double v = 0;
  const char* begin = (*s == '+') ? s + 1 : s;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool serialize_config_node(RimeApi* api, RimeConfig* config, const std::string& key,
                           std::string& out, int depth) {
  if (depth > kMaxDepth) return false;
  // A member or item that cannot be read is written as null.
  auto append_child = [&](const char* path) {
    std::string value;
    if (path && serialize_config_node(api, config, path, value, depth + 1))
      out += value;
    else
      out += "null";
  };
  RimeConfigIterator it;
  if (api->config_begin_map(&it, config, key.c_str())) {
    out += '{';
    bool first = true;
    while (api->config_next(&it)) {
      if (!first) out += ',';
      first = false;
      out += json::quote(it.key ? it.key : "");
      out += ':';
      append_child(it.path);
    }
    api->config_end(&it);
    out += '}';
    return true;
  }
  if (api->config_begin_list(&it, config, key.c_str())) {
    out += '[';
    bool first = true;
    while (api->config_next(&it)) {
      if (!first) out += ',';
      first = false;
      append_child(it.path);
    }
    api->config_end(&it);
    out += ']';
    return true;
  }
  const char* text = api->config_get_cstring(config, key.c_str());
  if (!text) return false;
  const std::string s(text);
  if (s == "true" || s == "True") {
    out += "true";
    return true;
  }
  if (s == "false" || s == "False") {
    out += "false";
    return true;
  }
  int iv = 0;
  long long parsed = 0;
  if (api->config_get_int(config, key.c_str(), &iv) && whole_int(text, &parsed) && parsed == iv) {
    out += std::to_string(iv);
    return true;
  }
  double dv = 0;
  if (api->config_get_double(config, key.c_str(), &dv) && std::isfinite(dv) &&
      whole_double(text)) {
    out += json::number(dv);
    return true;
  }
  out += json::quote(s);
  return true;
}

ZavoStatus rime_core_config_get_json(RimeCoreState* state, const char* config_id, const char* key,
                                     char** out_json) {
  if (out_json) *out_json = nullptr;
  if (!state || !config_id || !out_json) return ZAVO_STATUS_INVALID_ARGUMENT;
  // The id names a file librime opens: no separators or parent steps out of its data folders.
  const std::string id(config_id);
  if (id.empty() || id.find('/') != std::string::npos || id.find('\\') != std::string::npos ||
      id.find("..") != std::string::npos)
    return ZAVO_STATUS_INVALID_ARGUMENT;
  const std::string k = key ? key : "";
  const std::string& user_dir = state->core->user_data_dir;
  if (!k.empty() && !user_dir.empty() && std::string(config_id) == "rime_ice.schema") {
    if (auto value = logic_services::overrides_get_json(user_dir, k)) {
      *out_json = json::dup(*value);
      return *out_json ? ZAVO_STATUS_OK : ZAVO_STATUS_INTERNAL;
    }
  }
  RimeApi* api = rime_api();
  if (!api) return ZAVO_STATUS_INTERNAL;
  std::string text;
  {
    std::lock_guard lock(state->api_mutex);
    if (api->is_maintenance_mode()) return ZAVO_STATUS_BUSY;
    RimeConfig config = {nullptr};
    if (!api->config_open(config_id, &config)) return ZAVO_STATUS_FAILED;
    const bool ok = serialize_config_node(api, &config, k, text, 0);
    api->config_close(&config);
    if (!ok) return ZAVO_STATUS_FAILED;
  }
  *out_json = json::dup(text);
  return *out_json ? ZAVO_STATUS_OK : ZAVO_STATUS_INTERNAL;
}

ZavoStatus rime_core_schema_list_json(RimeCoreState* state, char** out_json) {
  if (out_json) *out_json = nullptr;
  if (!state || !out_json) return ZAVO_STATUS_INVALID_ARGUMENT;
  RimeApi* api = rime_api();
  if (!api) return ZAVO_STATUS_INTERNAL;
  std::string text = "[";
  {
    std::lock_guard lock(state->api_mutex);
    if (api->is_maintenance_mode()) return ZAVO_STATUS_BUSY;
    RimeSchemaList list = {0, nullptr};
    if (api->get_schema_list(&list)) {
      for (size_t i = 0; i < list.size; ++i) {
        if (i) text += ',';
        const RimeSchemaListItem& item = list.list[i];
        text += "{\"id\":" + json::quote(item.schema_id ? item.schema_id : "") +
                ",\"name\":" + json::quote(item.name ? item.name : "") + "}";
      }
      api->free_schema_list(&list);
    }
  }
  text += ']';
  *out_json = json::dup(text);
  return *out_json ? ZAVO_STATUS_OK : ZAVO_STATUS_INTERNAL;
}

}  // namespace zavo::input

extern "C" {

ZAVO_API ZavoStatus zavo_core_config_get_json(ZavoCore* core, const char* config_id,
                                              const char* key, char** out_json) {
  if (!out_json) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out_json = nullptr;
  if (!core || !config_id) return ZAVO_STATUS_INVALID_ARGUMENT;
  try {
    return zavo::input::rime_core_config_get_json(core->rime.get(), config_id, key, out_json);
  } catch (...) {
    return ZAVO_STATUS_INTERNAL;
  }
}

ZAVO_API ZavoStatus zavo_core_schema_list_json(ZavoCore* core, char** out_json) {
  if (!out_json) return ZAVO_STATUS_INVALID_ARGUMENT;
  *out_json = nullptr;
  if (!core) return ZAVO_STATUS_INVALID_ARGUMENT;
  try {
    return zavo::input::rime_core_schema_list_json(core->rime.get(), out_json);
  } catch (...) {
    return ZAVO_STATUS_INTERNAL;
  }
}

}  // extern "C"
