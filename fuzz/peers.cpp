// The peers file: once written, a list reads back as what was written (fields the writer cleans
// may change on the first write, never after).
#include <cstdlib>

#include "core/sync/store.h"
#include "fuzz/common.h"

namespace zs = zavo::input::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto peers = zs::Store::parse(std::string(zavo::fuzz::text(data, size)));
  const std::string text = zs::Store::serialize(peers);
  if (zs::Store::serialize(zs::Store::parse(text)) != text) std::abort();
  return 0;
}
