// Recent words: a peer's list merged into the local file, and the local file exported.
#include "core/sync/habits.h"
#include "fuzz/common.h"

namespace zs = zavo::input::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(zavo::fuzz::text(data + 1, size - 1));
  zavo::fuzz::reset();
  std::string out, error;
  bool changed = false;
  if (data[0] & 1) {
    zs::merge_recent_words(zavo::fuzz::scratch(), text, &changed, &error, 1'700'000'000'000);
  } else {
    zavo::fuzz::put("recent_words.tsv", text);
  }
  zs::export_recent_words(zavo::fuzz::scratch(), &out, &error);
  return 0;
}
