// The sync store against the build's real input method: started in a user folder of its own
// under a private session bus, it answers the store's "sync.state" with its device name.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <thread>

#include "platform/runtime/test_loop.h"
#include "settings/store/services.h"
#include "settings/sync/sync_store.h"
#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

namespace fs = std::filesystem;

TEST(RealInputMethod, AnswersWithItsDeviceName) {
  const fs::path exe = fs::path(ZAVO_BINARY_DIR) / "Zavo.app/Contents/MacOS/Zavo";
  if (!fs::exists(exe)) GTEST_SKIP() << "no assembled Zavo.app";
  test::application<QCoreApplication>();
  platform::TestLoop loop;
  platform::set_main_loop(&loop);
  test::TempDir home;
  fs::create_directories(home / "tmp");
  QProcess zavo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", QString::fromStdString((home / "xdg").string()));
  env.insert("TMPDIR", QString::fromStdString((home / "tmp").string()));
  zavo.setProcessEnvironment(env);
  zavo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  zavo.start("/usr/bin/dbus-run-session", {"--", QString::fromStdString(exe.string())});
  ASSERT_TRUE(zavo.waitForStarted());

  AppToast toasts;
  {
    SyncStore store(home / "xdg/Zavo", {}, &toasts);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (store.myName().empty() && std::chrono::steady_clock::now() < until) {
      if (!store.inFlight()) store.send(SyncStore::request("sync.state"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      loop.run_ready();
    }
    EXPECT_TRUE(store.available()) << store.error().value_or("");
    EXPECT_FALSE(store.myName().empty());
    EXPECT_TRUE(store.peers().empty());
    while (store.inFlight()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      loop.run_ready();
    }
  }

  // The program publishes its own pid; the bus session ends with it.
  QString runtime = QString::fromStdString(test::readText(home / "xdg/Zavo/zavo_runtime.txt"));
  auto m = QRegularExpression("pid=(\\d+)").match(runtime);
  if (m.hasMatch()) ::kill(m.captured(1).toInt(), SIGTERM);
  if (!zavo.waitForFinished(20000)) zavo.kill();
  platform::set_main_loop(nullptr);
}

}  // namespace
}  // namespace zavo::settings
