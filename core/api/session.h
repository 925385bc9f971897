// The object behind a ZavoSession handle.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/api/rime_core.h"
#include "core/api/snapshot.h"

struct ZavoSession {
  ZavoCore* core = nullptr;
  uint64_t serial = 0;
  std::unique_ptr<zavo::input::SnapshotData> last;
  bool secure_input = false;
  std::string app_id;
  std::mutex host_mutex;
  uint64_t host_generation = 0;
  int32_t host_source = 0;
  std::string host_text;
  std::unique_ptr<zavo::input::RimeSessionState, zavo::input::RimeSessionStateDeleter> rime;
};

namespace zavo::input {
// Turns `data` into the caller's snapshot and remembers it for the next change bits.
ZavoStatus emit(ZavoSession* session, SnapshotData data, const ZavoSnapshot** out);
}  // namespace zavo::input
