// Discovery over the Avahi daemon that the test wrapper starts on loopback (ZAVO_TEST_AVAHI=1);
// without one, the service reports itself off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>

#include "platform/dnssd/dnssd.h"

namespace zavo::platform::dnssd {
namespace {

// Only the exact value "1" counts. The two tests below use it in opposite ways, so one of them is
// skipped in each run.
bool with_daemon() {
  const char* v = std::getenv("ZAVO_TEST_AVAHI");
  return v && std::string(v) == "1";
}

// Passes events from the queue's callbacks to the test thread. Events are kept, so wait_for() also
// succeeds when the event came before the wait began; the same text added twice cannot be told
// apart.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(e));
    changed.notify_all();
  }
  bool wait_for(const std::string& e, int seconds = 15) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] {
      return std::find(seen.begin(), seen.end(), e) != seen.end();
    });
  }
};

TEST(Avahi, WithoutADaemonDiscoveryIsOff) {
  if (with_daemon()) GTEST_SKIP() << "a daemon is running";
  SerialQueue queue("dnssd-test");
  auto service = make_avahi_service(&queue);
  EXPECT_FALSE(service->available());
  std::unique_ptr<Ref> ref;
  EXPECT_EQ(service->browse("_zavo-sync._tcp", [](Error, bool, uint32_t, const std::string&,
                                                  const std::string&, const std::string&) {}, &ref),
            kNotRunning);
  EXPECT_EQ(ref, nullptr);
  // The empty reply is enough here, as the failure is reported by the return value.
  EXPECT_EQ(service->register_service("x", "_zavo-sync._tcp", 1, {}, {}, &ref), kNotRunning);
}

TEST(Avahi, RegisterBrowseResolveWithdraw) {
  if (!with_daemon()) GTEST_SKIP() << "no Avahi daemon could be started here";
  SerialQueue queue("dnssd-test");
  auto service = make_avahi_service(&queue);
  ASSERT_TRUE(service->available());
  const std::string type = "_zavo-sync._tcp";
  // The process id keeps concurrent runs apart; a clash would make the daemon choose another name
  // and fail the comparison below.
  const std::string name = "zavo test " + std::to_string(getpid());
  Events events;
  std::unique_ptr<Ref> browse, reg, resolve;
  uint32_t interface = 0;
  std::string domain;
  ASSERT_EQ(service->browse(type, [&](Error e, bool added, uint32_t iface, const std::string& n,
                                      const std::string&, const std::string& d) {
              // Other services of this type may be visible, so only our own name counts.
              if (e != 0 || n != name) return;
              if (added) {
                interface = iface;
                domain = d;
              }
              events.add(added ? "added" : "removed");
            }, &browse), kNoError);
  std::string registered;
  // Started on the queue that also delivers the reply, so `reg` is set before the reply can run.
  queue.sync([&] {
    Error e = service->register_service(name, type, 47999, {{"id", "zv0123456789abcdef"}, {"platform", "linux"}},
                                        [&](Error e, const std::string& n) {
                                          registered = n;
                                          events.add(e == 0 ? "registered" : "register failed");
                                        }, &reg);
    EXPECT_EQ(e, kNoError);
  });
  ASSERT_TRUE(events.wait_for("registered"));
  // `registered` was written before the event was added under the mutex, so it can be read here
  // after the wait.
  EXPECT_EQ(registered, name);
  ASSERT_TRUE(events.wait_for("added"));

  Resolved found;
  // `interface` and `domain` are written by the browse callback on this queue, so they are read
  // there as well.
  queue.sync([&] {
    Error e = service->resolve(interface, name, type, domain, [&](Error e, const Resolved& r) {
      found = r;
      events.add(e == 0 ? "resolved" : "resolve failed");
    }, &resolve);
    EXPECT_EQ(e, kNoError);
  });
  ASSERT_TRUE(events.wait_for("resolved"));
  EXPECT_EQ(found.port, 47999);
  // TxtRecord is a vector, so this checks the order of the pairs too.
  EXPECT_EQ(found.txt, (TxtRecord{{"id", "zv0123456789abcdef"}, {"platform", "linux"}}));
  EXPECT_FALSE(found.host_name.empty());
  EXPECT_EQ(found.address, "127.0.0.1");

  // Refs must be destroyed on the queue. The browse stays open, since it is what reports the
  // removal.
  queue.sync([&] {
    resolve.reset();
    reg.reset();
  });
  EXPECT_TRUE(events.wait_for("removed"));
  queue.sync([&] { browse.reset(); });
}

}  // namespace
}  // namespace zavo::platform::dnssd
