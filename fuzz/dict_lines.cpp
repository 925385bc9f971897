// The dictionary services' line readers: the entries table and the key=value records.
#include "core/services/dicts/store.h"
#include "core/services/dicts/text.h"
#include "fuzz/common.h"

namespace dicts = zavo::input::dicts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zavo::fuzz::reset();
  const std::string path = zavo::fuzz::put("entries.tsv", zavo::fuzz::text(data, size));
  std::vector<dicts::Entry> entries;
  dicts::load_entries(path, &entries);
  std::vector<std::string> samples;
  dicts::read_kv(path, &samples, "sample");
  return 0;
}
