#pragma once

namespace zavo::frontend {

// Keeps the input method up when its process crashes. Called first thing in main: for the
// serving mode it forks and returns in the child, which serves; the parent stays behind,
// passes stop requests (SIGTERM, SIGINT, SIGHUP, SIGUSR1) on and ends with the child's exit
// status. A child killed by any other signal (a crash, SIGKILL) is started again at once, at
// most kKeeperRestarts times a minute, and so is one that stops beating (keeperHeartbeat) for
// kKeeperSilence: a stopped or hung server, which the daemon would keep waiting on. Returns in
// this process for every other mode, or when no child can be made.
void keepServing(int argc, char** argv);
inline constexpr int kKeeperRestarts = 5;
inline constexpr int kKeeperSilenceSeconds = 10;

// Tells the keeper the serving process is alive; called from its main loop about once a
// second. Does nothing in a process without a keeper.
void keeperHeartbeat();

// Whether this process was started again after its predecessor crashed: it then gives the
// field that has the focus its engine again (the daemon attaches one only on focus changes).
bool restartedAfterCrash();

}  // namespace zavo::frontend
