// Validated batch writes of settings, and the services built on them.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/services/settings/catalogue.h"

namespace zavo::input::settings {

// Every writer of the settings patch file and of the schema's custom file holds it.
std::timed_mutex& write_mutex();

// The settings write lock: write_mutex, then an advisory lock on the user data directory, so
// that the settings program and the input method (device sync, start-up migration) never
// interleave their read-merge-write cycles either. Taking it removes the temporary files that
// dead writers left in the directory.
class SettingsWriteLock {
 public:
  // Waits up to `limit` in all, behind other writers of this process and for the folder's lock
  // (a stopped settings program may hold it for good); held() tells whether it was had, busy()
  // that another writer kept it all that time.
  // Where the folder cannot be locked, a claim file stands for the lock.
  SettingsWriteLock(const std::string& user_dir, std::chrono::milliseconds limit);
  ~SettingsWriteLock();
  bool held() const { return held_; }
  bool busy() const { return busy_; }
  SettingsWriteLock(const SettingsWriteLock&) = delete;
  SettingsWriteLock& operator=(const SettingsWriteLock&) = delete;

 private:
  std::unique_lock<std::timed_mutex> guard_;
  int fd_ = -1;
  bool held_ = false;
  bool busy_ = false;
  std::string claim_;
};

// How long a start waits for the settings folder's lock before it goes on without its own
// adjustments of the settings.
inline constexpr std::chrono::milliseconds kStartLockLimit{2000};
// How long a save waits for it before it says that another program holds the settings.
inline constexpr std::chrono::milliseconds kSaveLockLimit{5000};

// 0 written; 1 not a flat JSON object; 3 another program held the settings past the bound; 4 no
// such directory; 5 file not replaced; 6 refused (error object in *error). With 3 and 5, *error
// receives the reason in words.
int write_json(const std::string& user_dir, const std::string& changes, std::string* error,
               const Profile& profile);

// Stores the mixed-mode setting once, by whether an installation already existed.
bool init_mixed_mode(const std::string& user_dir, const Profile& profile);
// Start-up adjustments for the desktop; true when the custom file librime reads changed.
bool migrate(const std::string& user_dir);

// Settings exchanged with paired devices (never the device-specific ones).
std::vector<std::string> shared_field_keys(const Profile& profile);
std::string export_shared(const std::string& user_dir, const Profile& profile);
int import_shared(const std::string& user_dir, const std::string& text, const Profile& profile,
                  std::vector<std::string>* changed_keys);

inline constexpr const char kGrammarPatchFile[] = "zavo_grammar.yaml";
inline constexpr const char kGrammarFile[] = "wanxiang-lts-zh-hans.gram";
inline constexpr const char kGrammarAutoMarker[] = "# zavo: auto (grammar model not installed)";
bool has_grammar(const std::string& dir);
// True when the grammar patch was created or deleted.
bool sync_grammar_patch(const std::string& user_dir, const std::string& shared_dir);

}  // namespace zavo::input::settings
