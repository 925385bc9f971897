// Mapping documents: a peer's (merged into a local file) and the local file itself (exported).
#include "core/sync/mapping_sync.h"
#include "fuzz/common.h"

namespace zs = zavo::input::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = zavo::fuzz::text(data + 1, size - 1);
  zavo::fuzz::reset();
  std::string out, error;
  if (data[0] & 1) {
    zavo::fuzz::put("emoji_custom.txt", "ni\t你 泥\nhao\t好\n");
    zs::merge_mapping(zavo::fuzz::scratch(), std::string(text), &error);
  } else {
    zavo::fuzz::put("emoji_custom.txt", text);
  }
  zs::export_mapping(zavo::fuzz::scratch(), &out, &error);
  return 0;
}
