#pragma once

#include <spawn.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

class QSocketNotifier;

namespace zavo::platform {

// Blocks the signals in the calling thread, so that threads started afterwards inherit the
// mask and the signals reach only a signalfd. Call first thing in main, before any thread.
bool block_signals(std::initializer_list<int> signos);

// A child process inherits the blocked mask and would then ignore SIGTERM and friends: every
// program this process starts gets these attributes (empty mask, default dispositions).
bool child_signal_defaults(posix_spawnattr_t* attr);

// Delivers a (blocked) signal through a signalfd that the Qt main loop watches: the handler
// runs on the main thread, never inside a signal handler. Signals arriving while it runs are
// coalesced into the next call.
class MainLoopSignal {
 public:
  static std::unique_ptr<MainLoopSignal> create(int signo, std::function<void()> handler);
  ~MainLoopSignal();

 private:
  MainLoopSignal() = default;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> handler_;
};

// Delivers a (blocked) signal on a dedicated thread reading a signalfd, so that it is handled
// even while the main loop is busy.
class SignalThread {
 public:
  static std::unique_ptr<SignalThread> create(int signo, std::function<void()> handler);
  ~SignalThread();

 private:
  SignalThread() = default;
  int fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace zavo::platform
