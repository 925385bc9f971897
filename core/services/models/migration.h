// Copies an earlier front end's user dictionary snapshots into this input method's sync folder,
// where librime's next sync merges them. The old folder is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/include/zavo_core.h"

namespace zavo::input::migration {

struct MigrationItem {
  std::filesystem::path source;
  std::filesystem::path target;
  std::string relative_path;
  uint64_t size = 0;
  bool conflict = false;
};

struct ScanResult {
  std::vector<MigrationItem> items;
  uint32_t live_userdb_dirs = 0;
  uint32_t skipped_configs = 0;
};

void collect_userdb_txt(const std::filesystem::path& old_dir,
                        const std::filesystem::path& target_dir, ScanResult* out);
ZavoStatus preview_json(const std::string& source_dir, const std::string& target_dir,
                        const std::string& reserved, std::string* out_json);
ZavoStatus execute_json(const std::string& source_dir, const std::string& target_dir,
                        const std::string& reserved, const std::string& staging_dir,
                        const std::string& options_json, std::string* out_json);

}  // namespace zavo::input::migration
