// Settings backups as a file or another device brings them: read without a crash, and every
// mapping row the import counts as imported is written and reads back equal, key for key.
#include <cstdlib>

#include "fuzz/common.h"
#include "settings/store/settings_backup.h"

namespace settings = zavo::settings;
namespace backup = zavo::settings::SettingsBackup;
namespace bridge = zavo::settings::SettingsBridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  backup::Contents contents;
  try {
    contents = backup::read(std::string(zavo::fuzz::text(data, size)));
  } catch (const backup::BackupError&) {
    return 0;
  }
  if (!contents.mapping) return 0;
  zavo::fuzz::reset();
  // What apply() does with the mapping, and what it reports.
  const long long imported = bridge::saveEmojiEntries(zavo::fuzz::scratch(), *contents.mapping);
  const auto back = bridge::loadEmojiEntries(zavo::fuzz::scratch());
  if (imported != static_cast<long long>(contents.mapping->size()) || back.size() != contents.mapping->size())
    std::abort();
  for (size_t i = 0; i < back.size(); ++i) {
    if (back[i].key != (*contents.mapping)[i].key || back[i].candidates != (*contents.mapping)[i].candidates)
      std::abort();
  }
  return 0;
}
