#include "frontend/app/startup.h"
#include "platform/sys/thread_waits.h"

int main(int argc, char** argv) {
  zavo::platform::sys::use_passive_thread_waits(argv);
  zavo::frontend::endProcess(zavo::frontend::zavoMain(argc, argv));
}
