// The settings reader: the YAML path reader over a settings file, and a whole read of a user
// folder whose settings patch holds the input.
#include "core/services/settings/reader.h"
#include "fuzz/common.h"

namespace s = zavo::input::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = zavo::fuzz::text(data, size);
  auto paths = s::read_yaml_paths(text);
  for (const auto& [k, v] : paths) {
    double d;
    s::parse_number(v, &d);
  }
  zavo::fuzz::reset();
  zavo::fuzz::put("zavo_settings.yaml", text);
  std::string out;
  s::read_json(zavo::fuzz::scratch(), &out, s::kDesktop);
  return 0;
}
