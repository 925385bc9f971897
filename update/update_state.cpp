/*
 * Turns the remembered update state into JSON and back, and reads and writes its file. Loading
 * goes through a size-limited read and a strict decode, and any failure there ends in the default
 * state. Saving encodes the whole object and replaces the file. Dates pass through the two ISO
 * 8601 functions, which keep whole seconds only.
 */
#include "update/update_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>

#include "platform/sys/json_depth.h"
#include "update/atomic_file.h"
#include "update/json_fields.h"

namespace zavo::update {
namespace {

constexpr size_t kStateFileLimit = 1024 * 1024;

// Reads exactly n decimal digits, with no sign or space allowed, and leaves *out untouched on
// failure.
bool digits(const std::string& s, size_t at, size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

std::optional<WallTime> date_at(const nlohmann::json& j, const char* key) {
  auto text = json_fields::optional_string_at(j, key);
  if (!text) return std::nullopt;
  auto t = parse_iso8601(*text);
  // Text that is present but unreadable is reported as a failure, not passed off as an absent
  // date.
  if (!t) json_fields::fail(j, std::string(key) + " is not a date");
  return t;
}

}  // namespace

std::string format_iso8601(WallTime t) {
  // Rounds down to the second: 08:30:00.750 is written as 08:30:00, so a reloaded state can differ
  // from the one saved.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<WallTime> parse_iso8601(const std::string& s) {
  int y, mo, d, h, mi, se;
  // The size test must stay ahead of the direct indexing. Twenty characters is the shortest form:
  // nineteen up to the seconds, then "Z".
  if (!digits(s, 0, 4, &y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, &mo) || s[7] != '-' ||
      !digits(s, 8, 2, &d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, &h) || s[13] != ':' ||
      !digits(s, 14, 2, &mi) || s[16] != ':' || !digits(s, 17, 2, &se))
    return std::nullopt;
  // Second 60 is allowed for leap seconds; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  int offset = 0;
  const std::string zone = s.substr(19);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int oh, om;
    // Fractional seconds end up in `zone` and fail here, since it must be "Z" or have the form
    // "+02:00".
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, &oh) ||
        zone[3] != ':' || !digits(zone, 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    // Local time minus offset gives UTC: "10:30:00+02:00" has offset 7200 and becomes 08:30:00Z.
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  const std::time_t utc = timegm(&tm);
  // The clock counts nanoseconds in 64 bits, about 292 years: a date written by hand far
  // outside 1970-2200 stands at that end, so that it neither wraps round nor makes the time
  // between two dates overflow.
  constexpr int64_t kEarliest = 0;              // 1970-01-01T00:00:00Z
  constexpr int64_t kLatest = 7'258'118'400;    // 2200-01-01T00:00:00Z
  const int64_t seconds = std::clamp(static_cast<int64_t>(utc) - offset, kEarliest, kLatest);
  return WallTime(std::chrono::seconds(seconds));
}

std::string UpdateState::encode() const {
  // Written in every case, because decode refuses a file without it.
  nlohmann::json j{{"autoCheckEnabled", autoCheckEnabled}};
  if (lastCheckedAt) j["lastCheckedAt"] = format_iso8601(*lastCheckedAt);
  if (lastNotifiedVersion) j["lastNotifiedVersion"] = *lastNotifiedVersion;
  if (lastNotifiedAt) j["lastNotifiedAt"] = format_iso8601(*lastNotifiedAt);
  if (skippedVersion) j["skippedVersion"] = *skippedVersion;
  if (cachedLatest) j["cachedLatest"] = *cachedLatest;
  return j.dump(2);
}

std::optional<UpdateState> UpdateState::decode(const std::string& text) {
  try {
    const auto j = zavo::platform::parse_outside_json(text);
    UpdateState s;
    s.autoCheckEnabled = json_fields::bool_at(j, "autoCheckEnabled");
    s.lastCheckedAt = date_at(j, "lastCheckedAt");
    s.lastNotifiedVersion = json_fields::optional_string_at(j, "lastNotifiedVersion");
    s.lastNotifiedAt = date_at(j, "lastNotifiedAt");
    s.skippedVersion = json_fields::optional_string_at(j, "skippedVersion");
    // An explicit null counts as absent. A release that does not convert throws, and the catch
    // below then drops the whole state, not just this field.
    if (auto it = j.find("cachedLatest"); it != j.end() && !it->is_null())
      s.cachedLatest = it->get<GitHubReleaseInfo>();
    return s;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

UpdateState UpdateState::load(const std::filesystem::path& dir) {
  auto text = read_small_file(dir / fileName, kStateFileLimit);
  if (!text) return {};
  // The default state has automatic checks on and no skipped version.
  return decode(*text).value_or(UpdateState{});
}

// Writes only the fields of this struct, so other keys found in the file are lost after a load and
// save.
void UpdateState::save(const std::filesystem::path& dir) const {
  write_file_atomically(dir / fileName, encode());
}

}  // namespace zavo::update
