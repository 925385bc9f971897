#pragma once

#include <filesystem>
#include <optional>

namespace zavo::settings {

// An advisory lock on a lock file kept in a folder, between programs and between threads alike:
// the writers of the folder hold it while they change it, and a clean-up of what killed writers
// left takes it exclusively without waiting, leaving the folder alone while anyone holds it. A
// killed holder's lock goes with its process.
class FolderLock {
 public:
  enum class Mode { shared, exclusive };
  // Waits for the lock; throws FileError when the lock file cannot be opened.
  FolderLock(const std::filesystem::path& lockFile, Mode mode);
  // The exclusive lock, or nullopt while anyone holds the lock. A lock file that cannot be made
  // (no folder yet) counts as free: no writer could hold it either.
  static std::optional<FolderLock> tryExclusive(const std::filesystem::path& lockFile);
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zavo::settings
