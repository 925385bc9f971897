// Direct access to librime's user dictionaries ("<name>.userdb" under the user data folder)
// beside the running engine: existence, change counter, deleted records and restoring one.
// librime's dictionary headers only build as C++17, so they stay in the source file.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::input::native {

enum class OpenMode : int32_t { read = 0, write = 1 };

struct DeletedWordEntry {
  std::string dict;
  std::string code;      // for display
  std::string raw_code;  // as stored
  std::string text;
};

struct DeletedDictScan {
  std::string name;
  std::string tick;  // empty when the database gave none
  bool readonly = false;
  bool readable = false;
  bool aborted = false;
  std::vector<DeletedWordEntry> entries;
};

// status: 0 restored, 1 already active, 2 not found or bad request, 3 read-only, 4 failed.
struct RestoreWordResult {
  int32_t status = 4;
  std::string code;
  std::string message;
};

struct UserDictPeek {
  bool exists = false;
  bool loaded = false;  // librime holds the database open
  bool readonly = false;
  std::string tick;
};

bool is_safe_dict_name(std::string_view name);
bool userdb_dir_exists(const std::string& user_dir, const std::string& name);

// Callers hold the core state's librime mutex around a peek and a restore.
UserDictPeek peek_user_dict(const std::string& user_dir, const std::string& name);
// Takes `lock` itself, in batches, so live sessions get librime between them.
DeletedDictScan scan_deleted_words_in_dict(const std::string& user_dir, const std::string& name,
                                           std::mutex& lock, const std::function<bool()>& cancel);
RestoreWordResult restore_deleted_word(const std::string& user_dir, const std::string& name,
                                       const std::string& raw_code, const std::string& text);

std::string normalize_display_code(std::string_view raw);

// Writes what librime holds back of the last commit's learning (the open transaction of every
// user dictionary under user_dir) into the database. The caller holds the librime mutex.
// Returns how many dictionaries had any.
int commit_pending_learning(const std::string& user_dir);

// Destroys parked handles; without `force` those whose database is still mid-transaction stay.
void release_idle_user_dict_handles(bool force);

// Whether dictionaries may be opened: only with the librime the core was built against; tests
// may force the answer.
bool user_dict_access_enabled();
void set_user_dict_access_for_test(std::optional<bool> enabled);

}  // namespace zavo::input::native
