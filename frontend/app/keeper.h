#pragma once

#include <sys/types.h>

#include <string>

namespace zavo::frontend {

// Keeps the input method up when its process crashes. Called first thing in main: for the
// serving mode it forks and returns in the child, which serves; the parent stays behind,
// passes stop requests (SIGTERM, SIGINT, SIGHUP, SIGUSR1) on and ends with the child's exit
// status. A child killed by any other signal (a crash, SIGKILL) is started again at once, at
// most kKeeperRestarts times a minute, and so is one that stops beating (keeperHeartbeat) for
// keeperSilenceSeconds: a stopped or hung server, which the daemon would keep waiting on.
// Returns in this process for every other mode, or when no child can be made.
void keepServing(int argc, char** argv);
inline constexpr int kKeeperRestarts = 5;
// The least silence that ends a server: a loaded machine may leave a healthy one unscheduled
// for seconds.
inline constexpr int kKeeperSilenceSeconds = 10;
// How long ibus-daemon waits for an answer to a key when not told otherwise (its --timeout).
inline constexpr int kDaemonWaitMs = 15000;

// The silence that ends a server started by the program `daemonCommandLine` runs (its
// arguments, NUL-separated as /proc gives them): longer than the daemon's own wait for a key,
// so that the daemon has passed the keys it holds on to the program, in order, before the
// server is ended; and never less than kKeeperSilenceSeconds.
int keeperSilenceSeconds(const std::string& daemonCommandLine);

// The command line of the daemon whose wait counts, as `procRoot` (/proc) gives it: that of
// `busDaemon`, the daemon this Zavo registers with, when it is ibus-daemon; else the parent's
// (an ibus-daemon that started it, or a program whose wait is the default). Other processes
// of that name do not count.
std::string daemonCommandLine(pid_t parent, pid_t busDaemon, const std::string& procRoot = "/proc");

// The process at the other end of a D-Bus address (its "unix:path=" or "unix:abstract="
// entries), from the connection's peer credentials; -1 when none answers.
pid_t busDaemonPid(const std::string& address);

// The address of the IBus bus this session's programs, Zavo too, connect to.
std::string ibusAddress();

// Tells the keeper the serving process is alive; called from its main loop about once a
// second. Does nothing in a process without a keeper.
void keeperHeartbeat();

// Whether this process was started again after its predecessor crashed: it then gives the
// field that has the focus its engine again (the daemon attaches one only on focus changes).
bool restartedAfterCrash();

}  // namespace zavo::frontend
