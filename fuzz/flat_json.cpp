// The flat JSON reader, and what the writers make of what it read: written text always reads
// back as the same values (numbers exactly, strings as well-formed UTF-8).
#include <cmath>
#include <cstdlib>

#include "core/logic/text.h"
#include "core/services/json/flat_json.h"
#include "fuzz/common.h"

namespace json = zavo::input::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Object out;
  std::string error;
  if (!json::parse_flat_object(zavo::fuzz::text(data, size), &out, &error)) return 0;
  std::string again = "{";
  for (const auto& [k, v] : out) {
    if (again.size() > 1) again += ',';
    again += json::quote(k) + ":";
    switch (v.kind) {
      case 1: again += v.boolean ? "true" : "false"; break;
      case 2: again += json::number(v.number); break;
      case 3: again += json::quote(v.text); break;
      default: again += "null";
    }
  }
  again += "}";
  if (zavo::logic::utf8_len(again) < 0) std::abort();
  json::Object back;
  if (!json::parse_flat_object(again, &back, nullptr)) std::abort();
  // Two malformed keys may become the same text once their bad bytes are replaced.
  for (const auto& [k, v] : out)
    if (zavo::logic::utf8_len(k) < 0) return 0;
  if (back.size() != out.size()) std::abort();
  for (size_t i = 0; i < out.size(); ++i) {
    if (back[i].first != zavo::logic::utf8_valid(out[i].first)) std::abort();
    const auto& a = out[i].second;
    const auto& b = back[i].second;
    if (a.kind == 2 && std::isfinite(a.number) && (b.kind != 2 || b.number != a.number)) std::abort();
    if (a.kind == 3 && b.text != zavo::logic::utf8_valid(a.text)) std::abort();
  }
  return 0;
}
