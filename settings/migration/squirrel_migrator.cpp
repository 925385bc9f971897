/*
 * Copies a Rime folder's user database, habit files and model files into the Zavo folder and
 * describes each outcome in a shared report of migrated, skipped and failed lines. inspect only
 * looks at both folders, while migrate creates the target, takes one time stamp and runs the
 * chosen steps in a fixed order. A step that fails adds its error and the next one still runs. The
 * database and habit steps move an existing target to a stamped backup first; the model step keeps
 * a real file and replaces only a link. Moves go through a rename that refuses an occupied name.
 */
#include "settings/migration/squirrel_migrator.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>

#include <cerrno>
#include <random>
#include <vector>

namespace zavo::settings {
namespace fs = std::filesystem;

namespace {

// Follows links, so a dangling link counts as not found. An error while looking also gives false
// instead of an exception.
bool found(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Present in any form, a dangling link included.
bool present(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself. The call fills ec before !ec is read, so a path whose
  // status cannot be read gives false.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Keeps the order of the names and puts the separator only between them: "a" and "b" with "、" give
// "a、b", and a single name stays bare.
std::string join(const std::vector<std::string>& names, const char* sep) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += sep;
    out += n;
  }
  return out;
}

// Renames without ever replacing what is at `to`.
std::error_code move_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks the target and renames in one step. An occupied target comes back as EEXIST,
  // which compares equal to errc::file_exists; move_to_backup relies on that to try its next name.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {  // a file system without the flag
    // A plain rename would replace an existing file, so the fallback has to look first and return
    // the same error code as the flag would.
    if (present(to)) return std::make_error_code(std::errc::file_exists);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  }
  return {err, std::generic_category()};
}

// Moves `from` to `base`, or to `base`-2, -3, … when a backup of that name is already there (two
// runs within one second share a stamp).
std::error_code move_to_backup(const fs::path& from, const fs::path& base) {
  for (int n = 1; n < 1000; ++n) {
    fs::path to = n == 1 ? base : fs::path(base.string() + "-" + std::to_string(n));
    std::error_code ec = move_no_replace(from, to);
    // Only a taken name leads to another try; success and any other error both end the loop here.
    // With base and base-2 present, the third pass moves to base-3. After base-999 the caller gets
    // file_exists.
    if (ec != std::errc::file_exists) return ec;
  }
  return std::make_error_code(std::errc::file_exists);
}

std::string uuid_text() {
  std::random_device rd;
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(rd());
  // Sets the version and variant bits of a random UUID: 0xAB in byte 6 becomes 0x4B, and 0xFF in
  // byte 8 becomes 0xBF. The text is 36 characters long, plus the terminator.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  snprintf(out, sizeof out,
           "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
           b[15]);
  return out;
}

// Deletes a working folder on every way out of the scope. Once the folder has been renamed into
// place, nothing is left at the path and the removal does nothing.
struct RemoveAllOnExit {
  fs::path path;
  ~RemoveAllOnExit() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

FileSquirrelMigrator::FileSquirrelMigrator(Clock now) : now_(std::move(now)) {
  // Calling an empty std::function throws, so a missing clock is replaced here and migrate can
  // call now_ without a check.
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

// Exact, case-sensitive names shared by inspect and migrateUserDB. Both callers also leave out
// "lost", so a change to the rule must reach both loops.
const std::set<std::string>& FileSquirrelMigrator::ignoredUserDBFiles() {
  static const std::set<std::string> names{"LOCK", "LOG", "LOG.old", ".DS_Store"};
  return names;
}

std::string FileSquirrelMigrator::stamp(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  char out[32];
  strftime(out, sizeof out, "%Y%m%d-%H%M%S", &local);
  return out;
}

// Reads only. Entries are counted by name, whatever their kind, so a subfolder or link raises the
// count although migrateUserDB copies regular files alone.
SquirrelInspection FileSquirrelMigrator::inspect(const fs::path& rimeDir, const fs::path& zavoDir) {
  SquirrelInspection s;
  std::error_code ec;
  if (fs::is_directory(rimeDir, ec)) {
    s.rimeDirExists = true;
    long long count = 0;
    // A missing database folder sets ec, which skips the loop and leaves the count at 0.
    fs::directory_iterator it(rimeDir / kUserDB, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (ignoredUserDBFiles().count(name) || name == "lost") continue;
      ++count;
    }
    // A listing that breaks off halfway counts as 0 rather than as a partial number.
    s.userDBEntryCount = ec ? 0 : count;
    s.hasUserDB = s.userDBEntryCount > 0;
    for (const char* name : kHabitFiles) {
      if (found(rimeDir / name)) s.habitFiles.push_back(name);
    }
    s.hasModel = found(rimeDir / "zavo.gguf") || found(rimeDir / "wanxiang-lts-zh-hans.gram");
    s.hasVocab = found(rimeDir / "zavo.vocab.txt");
  }
  // Outside the branch above, so the target is described even when there is no Rime folder.
  s.targetHasModel = found(zavoDir / "zavo.gguf");
  s.targetHasUserDB = found(zavoDir / kUserDB);
  return s;
}

SquirrelMigrationReport FileSquirrelMigrator::migrate(const fs::path& rimeDir,
                                                      const fs::path& zavoDir,
                                                      const SquirrelMigrationOptions& options) {
  SquirrelMigrationReport report;
  std::error_code ec;
  fs::create_directories(zavoDir, ec);
  if (ec || !fs::is_directory(zavoDir)) {
    // Covers a path that raised no error yet is no folder, so that the message still has a cause
    // to show.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    report.errors.push_back("无法创建 Zavo 用户目录：" + ec.message());
    return report;
  }
  // Taken once, so the database and habit backups of one run carry the same stamp.
  const std::string runStamp = stamp(now_());
  if (options.copyUserDB) migrateUserDB(rimeDir, zavoDir, runStamp, report);
  if (options.copyHabits) migrateHabits(rimeDir, zavoDir, runStamp, report);
  if (options.linkModel) migrateModelFiles(rimeDir, zavoDir, report);
  return report;
}

// Builds the whole copy in a hidden folder beside the destination and only then swaps it in. Until
// every file is copied, the existing database is untouched.
void FileSquirrelMigrator::migrateUserDB(const fs::path& rimeDir, const fs::path& zavoDir,
                                         const std::string& stamp,
                                         SquirrelMigrationReport& report) {
  const std::string folder = rimeFolderName(rimeDir);
  const fs::path source = rimeDir / kUserDB;
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    report.skipped.push_back("未找到" + folder + "用户词库（rime_ice.userdb）");
    return;
  }
  const fs::path temporary = zavoDir / (std::string(".rime_ice.userdb.migrate-") + stamp);
  const fs::path destination = zavoDir / kUserDB;
  // Declared before the folder is made, so each early return below also clears a half-filled copy.
  RemoveAllOnExit cleanup{temporary};
  auto fail = [&](std::error_code e) {
    report.errors.push_back("复制用户词频失败：" + e.message());
  };

  fs::create_directories(temporary, ec);
  if (ec) return fail(ec);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return fail(ec);
  const std::string empty = folder + "用户词库为空，已跳过";
  if (entries.empty()) {
    report.skipped.push_back(empty);
    return;
  }
  long long count = 0;
  for (const auto& entry : entries) {
    std::string name = entry.filename().string();
    if (ignoredUserDBFiles().count(name) || name == "lost") continue;
    // Regular files only: a link copied as a link would let librime write outside the folder.
    auto type = fs::symlink_status(entry, ec).type();
    if (ec) return fail(ec);
    if (type != fs::file_type::regular) continue;
    fs::copy_file(entry, temporary / name, ec);
    if (ec) return fail(ec);
    ++count;
  }
  // Reached when the folder held only ignored names, links or subfolders. Without this check an
  // empty folder would take the place of the existing database.
  if (count < 1) {
    report.skipped.push_back(empty);
    return;
  }
  // present, not found: even a dangling link here would make the final rename refuse.
  if (present(destination)) {
    ec = move_to_backup(destination, zavoDir / (std::string("rime_ice.userdb.bak-") + stamp));
    if (ec) return fail(ec);
  }
  ec = move_no_replace(temporary, destination);
  if (ec) return fail(ec);
  report.migrated.push_back("已复制用户词频（rime_ice.userdb，共 " + std::to_string(count) +
                            " 个数据文件）");
}

// Each file stands alone: a failure is reported by name and the loop goes on. The names that
// succeeded share one migrated line.
void FileSquirrelMigrator::migrateHabits(const fs::path& rimeDir, const fs::path& zavoDir,
                                         const std::string& stamp,
                                         SquirrelMigrationReport& report) {
  std::vector<std::string> copied;
  for (const char* name : kHabitFiles) {
    if (!found(rimeDir / name)) continue;
    const fs::path destination = zavoDir / name;
    std::error_code ec;
    if (present(destination)) {
      ec = move_to_backup(destination, zavoDir / (std::string(name) + ".bak-" + stamp));
    }
    // copy_file refuses an existing target by default, so the backup must have moved it away
    // first. If the backup failed, the copy is not tried.
    if (!ec) fs::copy_file(rimeDir / name, destination, ec);
    if (ec) {
      report.errors.push_back(std::string("复制 ") + name + " 失败：" + ec.message());
      continue;
    }
    copied.push_back(name);
  }
  if (!copied.empty()) {
    report.migrated.push_back("已复制个人习惯与短语（" + join(copied, "、") + "）");
  } else {
    report.skipped.push_back("未找到可迁移的个人习惯文件");
  }
}

void FileSquirrelMigrator::migrateModelFiles(const fs::path& rimeDir, const fs::path& zavoDir,
                                             SquirrelMigrationReport& report) {
  std::vector<std::string> copied;
  for (const char* name : kModelFiles) {
    if (!found(rimeDir / name)) continue;
    const fs::path destination = zavoDir / name;
    std::error_code ec;
    // Asks about the link itself, so a dangling link is also treated as replaceable.
    bool isLink = fs::is_symlink(fs::symlink_status(destination, ec));
    if (!isLink && present(destination)) {
      report.skipped.push_back(std::string("Zavo 目录已有 ") + name + "，保持原文件不变");
      continue;
    }
    // This step receives no stamp; the random part keeps the working name distinct.
    const fs::path temporary = zavoDir / ("." + std::string(name) + ".migrate-" + uuid_text());
    fs::path real = fs::canonical(rimeDir / name, ec);
    if (!ec) fs::copy_file(real, temporary, ec);
    // The old link goes only after the new copy is complete. remove deletes the link, not the file
    // it points to.
    if (!ec && isLink) fs::remove(destination, ec);
    if (!ec) ec = move_no_replace(temporary, destination);
    if (ec) {
      // A separate code, so the cleanup cannot overwrite the cause reported below.
      std::error_code ignored;
      fs::remove(temporary, ignored);
      report.errors.push_back(std::string("复制 ") + name + " 失败：" + ec.message());
      continue;
    }
    copied.push_back(name);
  }
  if (!copied.empty()) {
    // Silent when zavo.gguf exists but was kept or failed, since the loop has already reported
    // that.
    report.migrated.push_back("已复制模型文件（" + join(copied, "、") + "）");
  } else if (!found(rimeDir / "zavo.gguf")) {
    report.skipped.push_back(rimeFolderName(rimeDir) + "目录未找到 zavo.gguf");
  }
}

std::shared_ptr<SquirrelMigrator> makeFileSquirrelMigrator() {
  return std::make_shared<FileSquirrelMigrator>();
}

std::string rimeFolderName(const fs::path& rimeDir) {
  fs::path p = rimeDir;
  // A trailing slash leaves an empty file name: "/x/ibus/rime/" first becomes "/x/ibus/rime",
  // whose parent is named "ibus".
  if (!p.has_filename()) p = p.parent_path();
  std::string parent = p.parent_path().filename().string();
  if (parent == "ibus") return "Rime（IBus）";
  if (parent == "fcitx5") return "Rime（Fcitx5）";
  return "Rime";
}

}  // namespace zavo::settings
