#pragma once

#include <stdlib.h>
#include <unistd.h>

namespace zavo::platform::sys {

// The model's worker threads (OpenMP) spin while they wait for one another. On a busy desktop a
// spinning thread holds the processor a descheduled peer needs, and one decode takes many times
// longer (tens of seconds instead of a fraction of one). libgomp reads its wait policy once, when
// it is loaded, so a program that runs the model calls this first thing in main: unless the
// user chose a policy, it sets the passive one and starts the program again with it (same
// process, same arguments). Returns when there was nothing to do or the restart failed.
inline void use_passive_thread_waits(char** argv) {
  if (getenv("OMP_WAIT_POLICY") || getenv("GOMP_SPINCOUNT")) return;
  if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
  execv("/proc/self/exe", argv);
}

}  // namespace zavo::platform::sys
