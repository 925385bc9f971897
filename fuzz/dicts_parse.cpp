// The import parser over untrusted word lists: text, librime dictionaries, cell dictionaries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/services/dicts/parse.h"

namespace dicts = zavo::input::dicts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The name decides only the ".yaml" rule: try both.
  const dicts::ParseResult a = dicts::parse_bytes(bytes, "in.txt");
  const dicts::ParseResult b = dicts::parse_bytes(bytes, "in.dict.yaml");
  if (a.entries.size() > dicts::kMaxEntries + 1 || b.entries.size() > dicts::kMaxEntries + 1)
    __builtin_trap();
  for (const auto& e : a.entries)
    if (e.word.empty() || e.word.size() > 256) __builtin_trap();
  return 0;
}
