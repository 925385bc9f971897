#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "settings/store/settings_bridge.h"

namespace zavo::settings {
class SettingsStore;
}

namespace zavo::settings::selfcheck {

// A failure printed as it stands (the steps of the run itself).
struct BareFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A check whose test material is absent (what the tests hand it, not what ships): it is
// skipped, and what() says why.
struct SkippedCheck : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A check's failure; what() is the description printed after "ZavoSettings self-check failed: ".
class CheckFailure : public std::runtime_error {
 public:
  CheckFailure(std::string domain, const std::string& message)
      : std::runtime_error(message), domain_(std::move(domain)) {}
  const std::string& domain() const { return domain_; }

 private:
  std::string domain_;
};

// Removes a folder and what it holds, ignoring errors.
void removeQuietly(const std::filesystem::path& dir);

// Removes the folder however the check ends.
struct RemovedAtEnd {
  std::filesystem::path dir;
  ~RemovedAtEnd() { removeQuietly(dir); }
};

// The check of the installed bundle's files: when it fails, what else fails follows from it.
inline constexpr const char* kInstalledParts = "installed parts";

// One check of the run. A check whose subject this build lacks has no body.
struct Check {
  std::string name;
  std::function<void(const std::filesystem::path& work)> run;
};

// The checks on the work directory, then those that build stores and views, in run order.
const std::vector<Check>& workDirChecks();
const std::vector<Check>& mainThreadChecks();
const Check* findCheck(const std::string& name);

// Settings values through the core, the appearance file and the candidate mapping file, in the
// work directory; the number of described fields.
size_t checkSettingsRoundTrip(const std::filesystem::path& work);
// Settings, mapping and appearance carried between two scratch user folders by a backup.
void checkSettingsBackup(const std::filesystem::path& work);
// Parallel byte ranges reassembled, broken segments continued, and the fall back when the
// server ignores ranges, against a loopback server of the check's own.
void checkRangeDownloader(const std::filesystem::path& work);
// "bytes=F-L" with L < size, as the check's server honours it.
std::optional<std::pair<int64_t, int64_t>> parseRangeHeader(const std::string& header,
                                                            int64_t size);

// An appearance edit notifies the preview, not the whole settings store.
void checkAppearanceObservation(const std::filesystem::path& work);
void checkAppearanceObservationOn(SettingsStore& store);
// An older unsaved mapping edit never overwrites a mapping a sync wrote meanwhile.
void checkMappingSync(const std::filesystem::path& work);
// The store's mapping edit as the check drives it; `dir` is the store's user data folder.
struct MappingEditor {
  std::function<void(std::vector<SettingsBridge::EmojiEntry>)> setEntries;
  std::function<void()> save, reload;
  std::function<bool()> refused;  // the last save was refused
  std::function<std::vector<SettingsBridge::EmojiEntry>()> entries;
  static MappingEditor of(SettingsStore& store);
};
void checkMappingSyncOn(const MappingEditor& store, const std::filesystem::path& dir);

// Immediate saves of safe fields with the right redeploy flag; drafts for the rest.
void checkInputFeatures(const std::filesystem::path& work);
// "zavo_ai/fuzzy_penalty" follows the unified fuzzy switch until the user sets a value.
void checkFuzzyPenaltySync(const std::filesystem::path& work);

// Whether the program's string table has `key`.
bool stringTableHas(const std::string& key);

// Whether `dir` is the real user data directory, which the modes that write must not touch.
bool isUserDataDirectory(const std::filesystem::path& dir);

// The whole run: every check, a skipped one saying so; 0 after the pass line, 1 after the text
// of each failure, 2 when `work` is the real user data directory (the run writes settings into
// its directory).
int runSelfCheck(const std::filesystem::path& work, std::ostream& out, std::ostream& err);
// The same with `checks` after the settings round trip.
int runSelfCheck(const std::filesystem::path& work, const std::vector<Check>& checks,
                 std::ostream& out, std::ostream& err);

}  // namespace zavo::settings::selfcheck
