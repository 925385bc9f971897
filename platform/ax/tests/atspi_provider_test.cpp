#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "platform/ax/ax_provider.h"

namespace zavo::platform::ax {
namespace {

template <typename F>
auto onWorker(F f) {
  std::promise<decltype(f())> done;
  auto result = done.get_future();
  worker().run([&] { done.set_value(f()); });
  return result.get();
}

// Without an accessibility bus every later libatspi call would end the process: the provider
// answers that nothing is accessible, however often it is asked.
TEST(AtspiProvider, WithoutAnAccessibilityBusNothingIsAccessible) {
  setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/zavo-no-accessibility-bus", 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(onWorker([] { return provider().trusted(); }));
    EXPECT_EQ(onWorker([] { return provider().focusedElement(0).error; }), AxError::kUnsupported);
    EXPECT_EQ(onWorker([] { return provider().watch(0, [](AxEvent, const Element&) {}); }), 0u);
  }
}

// libatspi is bound to the worker: a call from another thread starts nothing.
TEST(AtspiProvider, CallsOffTheWorkerAreRefused) {
  EXPECT_FALSE(provider().trusted());
  EXPECT_EQ(provider().focusedElement(0).error, AxError::kUnsupported);
}

}  // namespace
}  // namespace zavo::platform::ax
