#include "platform/runtime/loop.h"

#include <atomic>
#include <cstdlib>

namespace zavo::platform {
namespace {
std::atomic<Loop*> g_main{nullptr};
}

Loop& main_loop() {
  Loop* loop = g_main.load(std::memory_order_acquire);
  if (!loop) std::abort();  // a programming error: start-up sets the loop first
  return *loop;
}

void set_main_loop(Loop* loop) { g_main.store(loop, std::memory_order_release); }

bool has_main_loop() { return g_main.load(std::memory_order_acquire) != nullptr; }

}  // namespace zavo::platform
