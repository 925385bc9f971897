#pragma once

#include <chrono>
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
  static constexpr std::chrono::milliseconds kWait{10000};
  // Waits for the lock, at most `wait`: a holder that is stopped (a debugger, a frozen group)
  // must not hold this program for good. Past the wait a shared holder goes on unguarded, as
  // beside a stopped clean-up; an exclusive one throws FileError, as it does when the lock file
  // cannot be opened. Anything but a regular file at the lock's name counts as no lock.
  FolderLock(const std::filesystem::path& lockFile, Mode mode, std::chrono::milliseconds wait = kWait);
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
