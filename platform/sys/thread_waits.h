#pragma once

#include <stdlib.h>
#include <unistd.h>

namespace zavo::platform::sys {

// The model's worker threads (OpenMP) spin while they wait for one another, by default for
// hundreds of thousands of rounds. On a busy desktop a spinning thread holds the processor a
// descheduled peer needs, and one decode takes many times longer (tens of seconds instead of a
// fraction of one). A thousand rounds keep the quick hand-over of an idle machine (measured a
// little faster than the default there) and then sleep. libgomp reads the setting once, when it
// is loaded, so a program that runs the model calls this first thing in main: unless the user
// chose a wait policy or spin count, it sets the count and starts the program again with it
// (same process, same arguments). Returns when there was nothing to do or the restart failed.
inline constexpr const char* kModelThreadSpins = "1000";

inline void use_short_thread_spins(char** argv) {
  if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT")) return;
  if (setenv("GOMP_SPINCOUNT", kModelThreadSpins, 1) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace zavo::platform::sys
