#pragma once

// Runtime overrides: three YAML files in the user data directory laid over the schema's
// configuration without a redeploy. "zavo_rank.yaml" < "zavo_settings.yaml" < the "lumeric/"
// keys of "zavo_lumeric.yaml".

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/logic/config_reader.h"
#include "core/logic/files.h"  // read_file_text, used by readers of this header

namespace zavo::logic {

using OverrideMap = std::unordered_map<std::string, std::string>;

class RuntimeOverrides {
 public:
  struct FileStamp {
    bool exists = false;
    int64_t size = 0;
    int64_t mtime = 0;  // file system ticks; only compared for equality
    bool operator==(const FileStamp&) const = default;
  };
  struct Snapshot {
    uint64_t version = 0;
    OverrideMap values;
  };

  RuntimeOverrides();

  // Makes every refresh examine the files again (after the core wrote a settings file).
  static void notify_changed();
  // The process-wide count of notify_changed calls.
  static int64_t change_seq();
  // Brings the values up to date with dir's files; returns the version, which grows by one at
  // every real change of the values. Unforced calls within 500 ms touch no file.
  uint64_t refresh(const std::string& dir, bool force);
  Snapshot snapshot() const;
  // The override of key as a JSON value (always valid JSON), or nothing without an override.
  std::optional<std::string> get_json(const std::string& dir, const std::string& key, bool force);
  void reset();
  // key -> value pairs of the top-level "patch:" block; only plain scalar entries.
  static OverrideMap parse_patch_yaml(const std::string& text);

  // Steady milliseconds; tests replace it.
  void set_clock_ms(std::function<int64_t()> fn);

 private:
  mutable std::mutex mutex_;
  std::string dir_;
  uint64_t version_ = 0;
  int64_t seen_seq_ = 0;
  int64_t last_check_ms_ = 0;
  bool examined_ = false;
  FileStamp settings_stamp_, rank_stamp_, lumeric_stamp_;
  OverrideMap values_;
  std::function<int64_t()> clock_ms_;
};

// Answers from a snapshot of the overrides first, the schema's reader second. The base must
// outlive the overlay.
class OverlayConfigReader : public ConfigReader {
 public:
  OverlayConfigReader(const ConfigReader& base, RuntimeOverrides::Snapshot snap)
      : base_(base), snap_(std::move(snap)) {}
  std::optional<bool> get_bool(const std::string& path) const override;
  std::optional<int32_t> get_int(const std::string& path) const override;
  std::optional<double> get_double(const std::string& path) const override;
  std::optional<std::string> get_string(const std::string& path) const override;
  std::vector<std::string> get_list(const std::string& path) const override;
  std::vector<std::string> get_keys(const std::string& path) const override;

 private:
  const std::string* find(const std::string& path) const;
  const ConfigReader& base_;
  RuntimeOverrides::Snapshot snap_;
};

// A number as the C library reads it in the C locale (also hex), finite, the whole text used.
std::optional<double> parse_double_val(const std::string& text);

}  // namespace zavo::logic
