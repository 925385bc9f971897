/*
 * Runs the server against the real session bus, with extra connections of the same process
 * standing in for a host or a rival owner. Calls go out asynchronously and the test then turns the
 * Qt loop until the controller count changes. Both tests use one bus name, so each gives it up
 * before it ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>

#include "platform/imk/imk_server.h"

namespace zavo::platform {
namespace {

constexpr const char* kName = "tovakri.zavo.inputmethod.Zavo_Connection";

class Imk : public ::testing::Test {
 protected:
  // Qt keeps references to argc and argv, so both are static. The application object is never
  // deleted and serves the whole suite.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "imk_test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  // Runs the loop until `done` or a generous bound.
  static void spin(const std::function<bool()>& done) {
    // Each unfinished round sleeps 5 ms, so giving up takes at least 5 s. A timeout is silent,
    // which is why callers check the condition again.
    for (int i = 0; i < 1000 && !done(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (!done()) usleep(5000);
    }
  }
};

TEST_F(Imk, OwnsTheNameAndMakesOneControllerPerClient) {
  std::string error;
  int made = 0;
  auto server = ImkServer::create(kName, "tovakri.zavo.inputmethod.Zavo",
                                  [&](const std::string& client) {
                                    ++made;
                                    return std::make_shared<ImkController>(client);
                                  },
                                  &error);
  ASSERT_NE(server, nullptr) << error;
  EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kName).value());

  // A host is another bus connection; it calls in without blocking our loop.
  {
    QDBusConnection host = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "host");
    ASSERT_TRUE(host.isConnected());
    QDBusMessage call =
        QDBusMessage::createMethodCall(kName, kImkServerPath, kImkServerInterface, "Connect");
    host.asyncCall(call);
    host.asyncCall(call);
    spin([&] { return server->controller_count() == 1; });
    EXPECT_EQ(server->controller_count(), 1u);
    EXPECT_EQ(made, 1);  // two calls from one client, one controller
    EXPECT_NE(server->controller(host.baseService().toStdString()), nullptr);
  }

  // Leaving the bus drops the client's controller.
  QDBusConnection::disconnectFromBus("host");
  // Word of the departure arrives through the loop, hence the wait.
  spin([&] { return server->controller_count() == 0; });
  EXPECT_EQ(server->controller_count(), 0u);

  // The default session connection stays open, so only the server's destruction can free the name
  // here.
  server.reset();
  EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kName).value());
}

TEST_F(Imk, ASecondServerCannotTakeTheName) {
  // The rival needs a connection of its own: the bus treats a repeated request from the same
  // connection as already the owner.
  QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "other");
  ASSERT_TRUE(other.registerService(kName));
  std::string error;
  auto server = ImkServer::create(kName, "id", nullptr, &error);
  EXPECT_EQ(server, nullptr);
  EXPECT_FALSE(error.empty());
  QDBusConnection::disconnectFromBus("other");
}

}  // namespace
}  // namespace zavo::platform
