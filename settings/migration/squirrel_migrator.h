#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "settings/store/services.h"

namespace zavo::settings {

// Copies what an earlier Rime front end left in its user folder into Zavo's user data folder.
// The Rime folder is only read: nothing there is written, moved or removed. Every write that
// could replace something in the user data folder is preceded by a backup or refused.
class FileSquirrelMigrator final : public SquirrelMigrator {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `now` gives the run's time stamp; the system clock when empty.
  explicit FileSquirrelMigrator(Clock now = {});

  SquirrelInspection inspect(const std::filesystem::path& rimeDir,
                             const std::filesystem::path& zavoDir) override;
  SquirrelMigrationReport migrate(const std::filesystem::path& rimeDir,
                                  const std::filesystem::path& zavoDir,
                                  const SquirrelMigrationOptions& options) override;

  static void migrateUserDB(const std::filesystem::path& rimeDir,
                            const std::filesystem::path& zavoDir, const std::string& stamp,
                            SquirrelMigrationReport& report);
  static void migrateHabits(const std::filesystem::path& rimeDir,
                            const std::filesystem::path& zavoDir, const std::string& stamp,
                            SquirrelMigrationReport& report);
  static void migrateModelFiles(const std::filesystem::path& rimeDir,
                                const std::filesystem::path& zavoDir,
                                SquirrelMigrationReport& report);

  // "yyyyMMdd-HHmmss" in local time.
  static std::string stamp(std::chrono::system_clock::time_point t);

  static const std::set<std::string>& ignoredUserDBFiles();
  static constexpr const char* kUserDB = "rime_ice.userdb";
  static constexpr const char* kHabitFiles[] = {"recent_pairs.tsv", "recent_choices.tsv",
                                                "recent_words.tsv", "custom_phrase.txt"};
  static constexpr const char* kModelFiles[] = {"zavo.gguf", "zavo.vocab.txt",
                                                "wanxiang-lts-zh-hans.gram"};

 private:
  Clock now_;
};

std::shared_ptr<SquirrelMigrator> makeFileSquirrelMigrator();

// How the texts name the Rime folder: "Rime（IBus）", "Rime（Fcitx5）", else "Rime".
std::string rimeFolderName(const std::filesystem::path& rimeDir);

}  // namespace zavo::settings
