#ifdef ZAVO_HAVE_ATSPI
#include <atspi/atspi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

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

// The provider is set up once per process, against whatever bus it first finds: each check
// runs in a new process of this program, whose provider no other test has touched. The check
// returns its faults (0: none) and prints which they are.
void expectInFreshProcess(const std::function<int()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(check()), ::testing::ExitedWithCode(0), "");
}

// Without an accessibility bus every later libatspi call would end the process: the provider
// answers that nothing is accessible, however often it is asked.
TEST(AtspiProvider, WithoutAnAccessibilityBusNothingIsAccessible) {
  expectInFreshProcess([] {
    setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/zavo-no-accessibility-bus", 1);
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
      answered += onWorker([] { return provider().trusted(); });
      answered += onWorker([] { return provider().focusedElement(0).error; }) != AxError::kUnsupported;
      answered += onWorker([] { return provider().watch(0, [](AxEvent, const Element&) {}); }) != 0u;
    }
    std::fprintf(stderr, "%d answers without a bus\n", answered);
    return answered;
  });
}

// libatspi is bound to the worker: a call from another thread starts nothing, before the worker
// has started it or after, on a bus the worker reaches.
TEST(AtspiProvider, CallsOffTheWorkerAreRefused) {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  expectInFreshProcess([address] {
    // The session bus stands in for the accessibility bus: one libatspi can open.
    setenv("AT_SPI_BUS_ADDRESS", address, 1);
    int fault = 0;
    if (provider().trusted()) fault |= 1;
    if (provider().focusedElement(0).error != AxError::kUnsupported) fault |= 2;
    if (!onWorker([] { return provider().trusted(); })) fault |= 4;
    if (provider().trusted()) fault |= 8;
    if (provider().focusedElement(0).error != AxError::kUnsupported) fault |= 16;
    std::fprintf(stderr, "off the worker before: %s; the worker reaches the bus: %s; off the worker after: %s\n",
                 fault & 3 ? "served" : "refused", fault & 4 ? "no" : "yes", fault & 24 ? "served" : "refused");
    return fault;
  });
}

// libatspi opens a connection to each application and sets it up for the default main context,
// which the main thread iterates. The program's setup is the one every caller resolves, and a
// connection set up on the worker delivers its replies on the worker, never on a thread
// iterating the default context.
TEST(AtspiProvider, ConnectionsSetUpOnTheWorkerAreDispatchedThere) {
  (void)onWorker([] { return provider().trusted(); });
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "atspi_dbus_connection_setup_with_g_main"),
            reinterpret_cast<void*>(&atspi_dbus_connection_setup_with_g_main));

  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr);
  DBusConnection* connection = onWorker([address] {
    DBusConnection* c = dbus_connection_open_private(address, nullptr);
    if (c && !dbus_bus_register(c, nullptr)) c = nullptr;
    if (c) atspi_dbus_connection_setup_with_g_main(c, g_main_context_default());
    return c;
  });
  ASSERT_NE(connection, nullptr);

  struct Reply {
    std::atomic<bool> arrived{false};
    std::atomic<bool> onWorker{false};
  } reply;
  DBusMessage* ping = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus.Peer", "Ping");
  DBusPendingCall* pending = nullptr;
  ASSERT_TRUE(onWorker([&] {
    if (!dbus_connection_send_with_reply(connection, ping, &pending, 5000) || !pending) return false;
    dbus_pending_call_set_notify(
        pending,
        [](DBusPendingCall*, void* data) {
          auto* r = static_cast<Reply*>(data);
          r->onWorker = worker().onWorker();
          r->arrived = true;
        },
        &reply, nullptr);
    return true;
  }));
  dbus_message_unref(ping);
  // This thread stands for the main thread: it iterates the default context meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!reply.arrived && std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(reply.arrived);
  EXPECT_TRUE(reply.onWorker);
  onWorker([&] {
    dbus_pending_call_unref(pending);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return true;
  });
}

}  // namespace
}  // namespace zavo::platform::ax
#endif
