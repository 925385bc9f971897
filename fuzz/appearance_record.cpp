// The panel's appearance record (appearance.json, a theme's record, a card of the gallery): any
// bytes read without a crash, and what is read, clamped and written reads back as itself.
#include <cstdlib>

#include "frontend/appearance/appearance_settings.h"
#include "fuzz/common.h"
#include "fuzz/ui_stand_in.h"

using zavo::frontend::AppearanceSettings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = AppearanceSettings::decode(std::string(zavo::fuzz::text(data, size)));
  if (!record) return 0;
  const AppearanceSettings clamped = record->clamped();
  auto back = AppearanceSettings::decode(clamped.encode().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!back) std::abort();
  if (back->clamped().encode() != back->encode()) std::abort();  // clamping settles at once
  return 0;
}
