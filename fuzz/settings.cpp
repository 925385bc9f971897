// The settings reader: the YAML path reader over a settings file and a whole read of a user
// folder whose settings patch holds the input (first byte even), or a paired device's settings
// payload imported into a user folder (first byte odd).
#include "core/services/settings/reader.h"
#include "core/services/settings/writer.h"
#include "fuzz/common.h"

namespace s = zavo::input::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text = zavo::fuzz::text(data + 1, size - 1);
  zavo::fuzz::reset();
  if (data[0] & 1) {
    std::vector<std::string> changed;
    s::import_shared(zavo::fuzz::scratch(), std::string(text), s::kDesktop, &changed);
    return 0;
  }
  auto paths = s::read_yaml_paths(text);
  for (const auto& [k, v] : paths) {
    double d;
    s::parse_number(v, &d);
  }
  zavo::fuzz::put("zavo_settings.yaml", text);
  std::string out;
  s::read_json(zavo::fuzz::scratch(), &out, s::kDesktop);
  return 0;
}
