// Cold-word rules: a peer's state merged into the local files, and the local drop file exported.
// An export right after another one changes nothing.
#include <cstdlib>

#include "core/sync/habits.h"
#include "fuzz/common.h"

namespace zs = zavo::input::sync;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(zavo::fuzz::text(data + 1, size - 1));
  zavo::fuzz::reset();
  constexpr std::int64_t kNow = 1'700'000'000'000;
  std::string first, second, error;
  bool changed = false;
  if (data[0] & 1) {
    zavo::fuzz::put("zavo/cold_word_drop.tsv", "drop\t坏词\nhide\t词\tci\n");
    zs::merge_cold_state(zavo::fuzz::scratch(), text, &changed, &error, kNow);
  } else {
    zavo::fuzz::put("zavo/cold_word_drop.tsv", text);
  }
  if (!zs::export_cold_state(zavo::fuzz::scratch(), &first, &error, kNow + 1)) return 0;
  if (!zs::export_cold_state(zavo::fuzz::scratch(), &second, &error, kNow + 2)) return 0;
  if (first != second) std::abort();  // a rule that never settles
  return 0;
}
