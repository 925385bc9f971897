// The settings entry points of the C interface: thin wrappers that never let an exception out.
#include <string>

#include "core/include/zavo_settings.h"
#include "core/logic/formula/validate.h"
#include "core/logic/overrides.h"
#include "core/services/json/flat_json.h"
#include "core/services/settings/catalogue.h"
#include "core/services/settings/reader.h"
#include "core/services/settings/writer.h"

namespace settings = zavo::input::settings;
namespace json = zavo::input::json;

namespace {
constexpr ZavoStatus kOk = 0, kInvalid = 1, kRefused = 6, kInternal = 8;
}

extern "C" {

ZAVO_API ZavoStatus zavo_settings_describe_json(char** out_json) {
  if (!out_json) return kInvalid;
  *out_json = nullptr;
  try {
    // This build carries no GPU inference backend, so the GPU switch is never offered.
    settings::DeviceAvailability avail;
    avail.hidden.emplace_back("zavo_ai/hw_accel");
    *out_json = json::dup(settings::describe_json(avail, settings::kDesktop));
    return *out_json ? kOk : kInternal;
  } catch (...) {
    return kInternal;
  }
}

ZAVO_API ZavoStatus zavo_settings_read_json(const char* user_dir, char** out_json) {
  if (!out_json) return kInvalid;
  *out_json = nullptr;
  if (!user_dir) return kInvalid;
  try {
    std::string text;
    int status = settings::read_json(user_dir, &text, settings::kDesktop);
    if (status != 0) return static_cast<ZavoStatus>(status);
    *out_json = json::dup(text);
    return *out_json ? kOk : kInternal;
  } catch (...) {
    return kInternal;
  }
}

ZAVO_API ZavoStatus zavo_settings_write_json(const char* user_dir, const char* changes_json,
                                             char** out_error) {
  if (out_error) *out_error = nullptr;
  if (!user_dir || !changes_json) return kInvalid;
  try {
    std::string error;
    int status = settings::write_json(user_dir, changes_json, &error, settings::kDesktop);
    if (status == kRefused && out_error) *out_error = json::dup(error);
    // Why the file was not written, in words.
    if ((status == 3 || status == 5) && !error.empty() && out_error)
      *out_error = json::dup("{\"_\":" + json::quote(error) + "}");
    // the engine and the reranking logic re-read the settings on the next change count
    if (status == 0) zavo::logic::RuntimeOverrides::notify_changed();
    return static_cast<ZavoStatus>(status);
  } catch (...) {
    return kInternal;
  }
}

ZAVO_API ZavoStatus zavo_formula_validate_json(const char* rules_yaml, char** out_json) {
  if (!out_json) return kInvalid;
  *out_json = nullptr;
  if (!rules_yaml) return kInvalid;
  try {
    // the verdict is inside the report, never in the status
    *out_json = json::dup(zavo::logic::formula_validate_json(rules_yaml));
    return *out_json ? kOk : kInternal;
  } catch (...) {
    return kInternal;
  }
}

}  // extern "C"
