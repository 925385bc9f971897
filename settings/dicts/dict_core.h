#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/include/zavo_core.h"

namespace zavo::settings::dicts {

// The core's dictionary entry points as the store calls them. Each may run on a worker thread.
// Tests hand the store a table of their own.
struct DictCoreCalls {
  std::function<ZavoStatus(const char* user, char** out)> list;
  std::function<ZavoStatus(const char* user, const char* shared, const char* path, char** out)>
      preview;
  std::function<ZavoStatus(const char* user, const char* shared, const char* token,
                           const char* options, char** out)>
      commit;
  std::function<ZavoStatus(const char* user, const char* shared, const char* id,
                           const char* patch, char** out)>
      update;
  std::function<ZavoStatus(const char* user, const char* scope, const char* filter,
                           const char* query, int32_t offset, int32_t limit, char** out)>
      entries;
  std::function<ZavoStatus(const char* user, const char* shared, const char* id,
                           const char* word, const char* oldReading, const char* newReading,
                           char** out)>
      setReading;
  std::function<ZavoStatus(const char* user, const char* shared, char** out)> packStatus;
  std::function<ZavoStatus(const char* user, const char* shared, const char* dir, char** out)>
      packInstall;
  std::function<void(char*)> free;

  // The bundle's core through the settings program's entry table. When it cannot be loaded
  // every call answers 8 without a reply.
  static std::shared_ptr<const DictCoreCalls> standard();
};

// One call's status and its reply, copied and released exactly once.
struct CoreReply {
  ZavoStatus status = 8;
  std::string text;
};

template <typename Body>
CoreReply runCore(const DictCoreCalls& core, Body&& body) {
  char* out = nullptr;
  CoreReply r;
  r.status = body(&out);
  if (out) {
    r.text = out;
    if (core.free) core.free(out);
  }
  return r;
}

}  // namespace zavo::settings::dicts
