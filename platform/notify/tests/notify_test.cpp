/*
 * Checks which notification names are accepted, then sends notifications over the real session bus
 * and reads them back in the same process. The handlers run inside the event loop of the
 * QCoreApplication that the fixture makes, so nothing is received until exec() runs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/notify/notify.h"

namespace zavo::platform {
namespace {

TEST(Notify, NamesMapOntoBusNames) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"tovakri.zavo.inputmethod.Zavo.deploy", true},
      {"a.b.c", true},
      {"a.b", false},
      {"a..b.c", false},
      {"a.b.c-d", false},
      {"a.b.1c", false},
      {"a.b.c.", false},
      {std::string("a.b.") + std::string(260, 'c'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_notification_name(c.name), c.valid) << c.name;
}

class NotifyBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps references to argc and argv, so they are static and outlive this
    // function.
    static int argc = 1;
    static char name[] = "notify_test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
};

TEST_F(NotifyBus, RoundTripWithUserInfo) {
  std::vector<std::string> deploys, syncs;
  auto a = DistributedCenter::observe("tovakri.zavo.inputmethod.Zavo.deploy",
                                      [&](const std::string& info) { deploys.push_back(info); });
  // This handler ends the loop, so its notification has to be posted last.
  auto b = DistributedCenter::observe("tovakri.zavo.inputmethod.Zavo.sync", [&](const std::string& info) {
    syncs.push_back(info);
    QCoreApplication::quit();
  });
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(DistributedCenter::post("tovakri.zavo.inputmethod.Zavo.deploy",
                                      "{\"fuzzyPairsChanged\":true}"));
  // Nobody observes this name; a wrong match would add an extra entry to one of the vectors.
  EXPECT_TRUE(DistributedCenter::post("tovakri.zavo.inputmethod.Zavo.other"));
  EXPECT_TRUE(DistributedCenter::post("tovakri.zavo.inputmethod.Zavo.sync"));
  // A lost notification makes exec() return 1 after 10 seconds instead of hanging.
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(deploys, (std::vector<std::string>{"{\"fuzzyPairsChanged\":true}"}));
  EXPECT_EQ(syncs, (std::vector<std::string>{""}));

  EXPECT_FALSE(DistributedCenter::post("bad name"));
  EXPECT_FALSE(DistributedCenter::post("a.b.c", std::string(kMaxUserInfoBytes + 1, 'x')));
  EXPECT_EQ(DistributedCenter::observe("bad", [](const std::string&) {}), nullptr);
}

}  // namespace
}  // namespace zavo::platform
