#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "update/github_release_info.h"
#include "update/update_clock.h"

namespace zavo::update {

// What both programs remember about updates, in "update_state.json" in the user data folder.
struct UpdateState {
  bool autoCheckEnabled = true;
  std::optional<WallTime> lastCheckedAt{};
  std::optional<std::string> lastNotifiedVersion{};
  std::optional<WallTime> lastNotifiedAt{};
  std::optional<std::string> skippedVersion{};
  std::optional<GitHubReleaseInfo> cachedLatest{};

  static constexpr const char* fileName = "update_state.json";

  bool operator==(const UpdateState&) const = default;

  // Sorted keys, indented, absent fields left out, dates as "2025-03-01T08:30:00Z".
  std::string encode() const;
  // Nothing for a file that does not read whole (missing "autoCheckEnabled", a wrong type,
  // a date with fractional seconds, an unreadable release).
  static std::optional<UpdateState> decode(const std::string& text);
  // The file in `dir`, or the default state.
  static UpdateState load(const std::filesystem::path& dir);
  // Atomic; never reports a failure (the previous file then stays whole).
  void save(const std::filesystem::path& dir) const;
};

// ISO 8601 internet date-time: written in UTC with "Z" and whole seconds; read with "Z" or a
// numeric offset, never with fractional seconds.
std::string format_iso8601(WallTime t);
std::optional<WallTime> parse_iso8601(const std::string& text);

}  // namespace zavo::update
