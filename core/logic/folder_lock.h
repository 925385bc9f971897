#pragma once

// Locks (flock) on files of a user folder, shared by the processes that open it. A file system
// that has no locks at all (ENOLCK, EOPNOTSUPP, ENOSYS: a network home without its lock
// service, some FUSE mounts) holds nothing for anyone: there the holder goes on as the only
// process, and that is said once.

#include <chrono>
#include <string>

namespace zavo::logic {

// The answer of a file system that cannot lock, as opposed to a lock another process holds.
bool lock_unsupported(int err);

// Says once per process that the folder holding `path` cannot be locked.
void note_unlockable(const std::string& path, int err);

class FileLock {
 public:
  enum class State { held, busy, unlockable, no_file };
  // Opens (creating it) and locks `path`, waiting up to `wait`.
  FileLock(const std::string& path, bool exclusive, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  State state() const { return state_; }
  // Whether the holder may go on: the lock is held, or there is none to have.
  bool may_go_on() const { return state_ == State::held || state_ == State::unlockable; }
  // Another process holds it.
  bool busy() const { return state_ == State::busy; }

 private:
  int fd_ = -1;
  State state_ = State::no_file;
};

}  // namespace zavo::logic
