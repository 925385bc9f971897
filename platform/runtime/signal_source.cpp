/*
 * Turns blocked signals into ordinary calls by reading them from a signalfd. One source lets the
 * Qt event loop watch the descriptor, the other polls it on a thread of its own. The signal must
 * already be blocked, or its normal disposition acts instead of the descriptor becoming readable.
 */
#include "platform/runtime/signal_source.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace zavo::platform {
namespace {

int open_signalfd(int signo) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  // Non-blocking, because drain reads until nothing is left and would otherwise hang on its last
  // read.
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

// Reads every queued instance; returns how many were read.
int drain(int fd) {
  int count = 0;
  signalfd_siginfo info;
  for (;;) {
    ssize_t n = read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) {
      ++count;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return count;
  }
}

}  // namespace

bool block_signals(std::initializer_list<int> signos) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signos) sigaddset(&set, s);
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool child_signal_defaults(posix_spawnattr_t* attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The mask and the default set take effect only with their flags, which the last call sets.
  return posix_spawnattr_setsigmask(attr, &none) == 0 &&
         posix_spawnattr_setsigdefault(attr, &all) == 0 &&
         posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
}

std::unique_ptr<MainLoopSignal> MainLoopSignal::create(int signo, std::function<void()> handler) {
  int fd = open_signalfd(signo);
  if (fd < 0) return nullptr;
  std::unique_ptr<MainLoopSignal> source(new MainLoopSignal);
  source->fd_ = fd;
  source->handler_ = std::move(handler);
  source->notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  MainLoopSignal* self = source.get();
  QObject::connect(self->notifier_.get(), &QSocketNotifier::activated, [self] {
    // However many instances drain reads, the handler runs once; with none read it does not run.
    if (drain(self->fd_) > 0 && self->handler_) self->handler_();
  });
  return source;
}

MainLoopSignal::~MainLoopSignal() {
  // The notifier goes first, so that Qt never watches a closed descriptor.
  notifier_.reset();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<SignalThread> SignalThread::create(int signo, std::function<void()> handler) {
  int fd = open_signalfd(signo);
  if (fd < 0) return nullptr;
  int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    close(fd);
    return nullptr;
  }
  std::unique_ptr<SignalThread> source(new SignalThread);
  source->fd_ = fd;
  source->stop_fd_ = stop;
  // The thread holds copies of the descriptors and the handler and never touches the source
  // object.
  source->thread_ = std::thread([fd, stop, handler = std::move(handler)] {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stop is looked at first: a signal that arrives together with it is not handled.
      if (fds[1].revents) return;
      if (fds[0].revents && drain(fd) > 0 && handler) handler();
    }
  });
  pthread_setname_np(source->thread_.native_handle(), "zavo-signal");
  return source;
}

SignalThread::~SignalThread() {
  if (stop_fd_ >= 0) {
    uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
  }
  // The write above ends the endless poll; the descriptors are closed only after the join, as the
  // thread still uses them until then.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  if (stop_fd_ >= 0) close(stop_fd_);
}

}  // namespace zavo::platform
