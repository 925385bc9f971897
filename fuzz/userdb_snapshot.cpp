// A peer's user-dictionary snapshot as the session normalises it before staging: a normalised
// snapshot normalises to itself.
#include <cstdlib>

#include "core/sync/userdb_snapshot.h"
#include "fuzz/common.h"

namespace zs = zavo::input::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(zavo::fuzz::text(data, size));
  std::string out, again, error;
  if (!zs::normalize_snapshot(text, "rime_ice", &out, &error)) return 0;
  if (!zs::normalize_snapshot(out, "rime_ice", &again, &error) || again != out) std::abort();
  return 0;
}
