#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/models/lumeric_store.h"

namespace zavo::settings::models::test {

// A joint-inference core that answers from what the test holds: its library and selection, and,
// when `writes` is given, records each write and merges it into the selection.
inline LumericCore scriptedLumericCore(const nlohmann::json& library, nlohmann::json& selection,
                                       std::vector<nlohmann::json>* writes = nullptr) {
  LumericCore core;
  core.library = [&library](const char*, const char*, const char*, char** out) {
    *out = strdup(library.dump().c_str());
    return 0;
  };
  core.read = [&selection](const char*, const char*, const char*, char** out) {
    *out = strdup(selection.dump().c_str());
    return 0;
  };
  if (writes) {
    core.write = [&selection, writes](const char*, const char*, const char*, const char* payload, char**) {
      writes->push_back(nlohmann::json::parse(payload));
      for (auto& [k, v] : writes->back().items()) selection[k] = v;
      return 0;
    };
  }
  core.freeString = [](char* s) { free(s); };
  return core;
}

}  // namespace zavo::settings::models::test
