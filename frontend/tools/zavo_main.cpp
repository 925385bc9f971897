#include "frontend/app/keeper.h"
#include "frontend/app/startup.h"
#include "platform/sys/thread_waits.h"

int main(int argc, char** argv) {
  zavo::platform::sys::use_short_thread_spins(argv);
  zavo::frontend::keepServing(argc, argv);
  zavo::frontend::endProcess(zavo::frontend::zavoMain(argc, argv));
}
