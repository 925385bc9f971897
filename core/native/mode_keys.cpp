#include "core/native/mode_keys.h"

#include <rime/config.h>
#include <rime/config/config_component.h>
#include <rime/config/plugins.h>

#include <cstring>
#include <memory>

namespace zavo::input::native {
namespace {

// Compiles configurations from their sources as librime's deploy does (patches, the default
// menu), but keeps them in memory: no build file is written beside the deploy's own. Made
// for each read, since its folders are those of the core that reads.
std::unique_ptr<rime::ConfigComponentBase> source_configs() {
  return std::make_unique<rime::ConfigComponent<rime::ConfigBuilder>>([](rime::ConfigBuilder* builder) {
    builder->InstallPlugin(new rime::AutoPatchConfigPlugin);
    builder->InstallPlugin(new rime::DefaultConfigPlugin);
    builder->InstallPlugin(new rime::LegacyPresetConfigPlugin);
  });
}

// librime's switcher: the schema last selected when the list holds it (and the list's order is
// not fixed), else the list's first. Entries under a condition that is not met do not count.
std::string next_session_schema(rime::Config& defaults) {
  std::string previous;
  bool fixed = false;
  defaults.GetBool("switcher/fix_schema_list_order", &fixed);
  if (!fixed) {
    rime::ConfigComponent<rime::ConfigLoader, rime::UserConfigResourceProvider> user_configs;
    std::unique_ptr<rime::Config> user(user_configs.Create("user"));
    if (user) user->GetString("var/previously_selected_schema", &previous);
  }
  std::string chosen;
  auto list = defaults.GetList("schema_list");
  if (!list) return chosen;
  for (size_t i = 0; i < list->size(); ++i) {
    auto entry = rime::As<rime::ConfigMap>(list->GetAt(i));
    if (!entry) continue;
    auto schema = entry->GetValue("schema");
    if (!schema) continue;
    bool met = true;
    if (auto conditions = rime::As<rime::ConfigList>(entry->Get("case"))) {
      for (size_t c = 0; c < conditions->size() && met; ++c) {
        auto name = conditions->GetValueAt(c);
        bool value = false;
        met = !name || (defaults.GetBool(name->str(), &value) && value);
      }
    }
    if (!met) continue;
    if (chosen.empty()) chosen = schema->str();
    if (!previous.empty() && schema->str() == previous) return previous;
    if (previous.empty()) break;
  }
  return chosen;
}

}  // namespace

bool switch_style_switches(const char* style) {
  if (!style) return false;
  for (const char* known : {"inline_ascii", "commit_text", "commit_code", "clear"})
    if (std::strcmp(style, known) == 0) return true;
  return false;
}

ShiftSwitches shift_switches_from_sources() {
  ShiftSwitches out;
  try {
    auto configs = source_configs();
    std::unique_ptr<rime::Config> defaults(configs->Create("default"));
    if (!defaults) return out;
    out.schema = next_session_schema(*defaults);
    if (out.schema.empty()) return out;
    std::unique_ptr<rime::Config> schema(configs->Create(out.schema + ".schema"));
    // The schema's bindings, else the default configuration's, as librime's composer takes them.
    auto bindings = schema ? schema->GetMap("ascii_composer/switch_key") : nullptr;
    if (!bindings) bindings = defaults->GetMap("ascii_composer/switch_key");
    if (!bindings) return out;
    auto style = [&](const char* key) {
      auto value = bindings->GetValue(key);
      return value && switch_style_switches(value->str().c_str());
    };
    out.left = style("Shift_L");
    out.right = style("Shift_R");
  } catch (...) {
    // An unreadable source binds nothing, as in librime.
  }
  return out;
}

}  // namespace zavo::input::native
