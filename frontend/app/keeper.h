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

// The command line of the daemon whose wait counts, as `procRoot` (/proc) gives it: the
// parent's when the parent is ibus-daemon; else, of the running ibus-daemons of this user, the
// one that waits longest; else the parent's.
std::string daemonCommandLine(pid_t parent, const std::string& procRoot = "/proc");

// Tells the keeper the serving process is alive; called from its main loop about once a
// second. Does nothing in a process without a keeper.
void keeperHeartbeat();

// Whether this process was started again after its predecessor crashed: it then gives the
// field that has the focus its engine again (the daemon attaches one only on focus changes).
bool restartedAfterCrash();

}  // namespace zavo::frontend
