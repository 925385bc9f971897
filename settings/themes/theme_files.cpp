/*
 * Does the file work behind building a theme folder and putting it into use: private scratch
 * folders, capped reads, create-only writes and a swap by rename. File contents reach the disk
 * before the rename that exposes them. A lock file inside the themes folder lets builds run side
 * by side and keeps a sweep out until it can hold the lock alone. Failed writes and moves throw
 * FileError, while an unreadable file is reported as nullopt.
 */
#include "settings/themes/theme_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/replace_file.h"
#include "settings/gallery/localized.h"
#include "settings/store/settings_bridge.h"
#include "settings/themes/theme_archive.h"

namespace zavo::settings {

namespace fs = std::filesystem;

WorkFolder::WorkFolder() {
  std::error_code ec;
  path = fs::temp_directory_path(ec) / ThemeArchiveFormat::newLowerUUID();
  // mkdir fails on a name that already exists, so the folder is always newly made; mode 0700 keeps
  // other users out.
  if (ec || ::mkdir(path.c_str(), 0700) != 0) {
    throw FileError(localizedFormat("无法创建临时文件夹：%@", std::strerror(errno)));
  }
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::optional<std::string> readRegularFileCapped(const fs::path& path, int64_t limit) {
  const int fd = zavo::sys::open_regular(path.string(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Checked before reserving memory; a file of exactly `limit` bytes passes.
  if (st.st_size > limit) {
    ::close(fd);
    throw ThemeArchiveFormat::Failure(ThemeArchiveFormat::Failure::Kind::tooLarge);
  }
  std::string data;
  data.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // With a limit of 100 and 90 bytes held, a chunk of 20 makes 110 and throws before it is
    // appended.
    if (int64_t(data.size()) + n > limit) {  // grew while being read
      ::close(fd);
      throw ThemeArchiveFormat::Failure(ThemeArchiveFormat::Failure::Kind::tooLarge);
    }
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

void writeNewFile(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    throw FileError(localizedFormat("无法写入“%@”：", path.filename().string()) + std::strerror(errno));
  }
  // On the disk before the folder holding it is renamed into use.
  if (!zavo::sys::write_all(fd, bytes) || ::fsync(fd) != 0) {
    // Saved first because close and unlink may overwrite errno.
    int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw FileError(localizedFormat("无法写入“%@”：", path.filename().string()) + std::strerror(error));
  }
  // close can still report a write error, so the file is removed here too.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    throw FileError(localizedFormat("无法写入“%@”：", path.filename().string()) + std::strerror(error));
  }
}

void copyRegularFile(const fs::path& from, const fs::path& to) {
  auto bytes = readRegularFileCapped(from, int64_t(1) << 32);
  if (!bytes) throw FileError(localizedFormat("无法读取“%@”", from.filename().string()));
  writeNewFile(to, *bytes);
}

std::string svgCompanionName(const std::string& widgetName) {
  return fs::path(widgetName).replace_extension(".svg").string();
}

void replaceItem(const fs::path& target, const fs::path& replacement) {
  struct stat st;
  // lstat sees a dangling link as present, so it is exchanged and not treated as an empty place.
  if (::lstat(target.c_str(), &st) != 0) {
    if (::rename(replacement.c_str(), target.c_str()) != 0) {
      throw FileError(localizedFormat("无法移动到“%@”：", target.filename().string()) + std::strerror(errno));
    }
    syncFolderOf(target);
    return;
  }
  // A plain rename cannot replace a folder that has files in it. The exchange needs both paths on
  // one filesystem and leaves no moment without a `target`.
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    throw FileError(localizedFormat("无法替换“%@”：", target.filename().string()) + std::strerror(errno));
  }
  syncFolderOf(target);
  // `replacement` now names the old tree.
  std::error_code ec;
  // Errors are ignored because the new tree is already in place.
  fs::remove_all(replacement, ec);
}

namespace {
constexpr const char* kThemesLock = ".lock";
}  // namespace

FolderLock holdThemesForBuilding(const fs::path& themes) {
  ensureDirectory(themes);
  return FolderLock(themes / kThemesLock, FolderLock::Mode::shared);
}

std::optional<FolderLock> holdThemesForSweeping(const fs::path& themes) {
  return FolderLock::tryExclusive(themes / kThemesLock);
}

std::string fileStamp(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "-1-0";
  char buf[64];
  // 1234 bytes changed at second 1700000000 plus 5 ns gives "1234-1700000000.000000005".
  std::snprintf(buf, sizeof buf, "%lld-%lld.%09ld", static_cast<long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  return buf;
}

}  // namespace zavo::settings
