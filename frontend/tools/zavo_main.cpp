#include "frontend/app/keeper.h"
#include "frontend/app/startup.h"
#include "platform/sys/thread_waits.h"

#include <malloc.h>

int main(int argc, char** argv) {
  // A sync session moves tens of megabytes in short-lived buffers; left to itself the allocator
  // raises its mmap threshold after the first one is freed and keeps the next ones resident.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  zavo::platform::sys::use_short_thread_spins(argv);
  zavo::frontend::keepServing(argc, argv);
  zavo::frontend::endProcess(zavo::frontend::zavoMain(argc, argv));
}
