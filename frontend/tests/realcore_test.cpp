// The program over the core library of this build, as the bundle in the build output holds it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>

#include "frontend/tests/support.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;

#ifndef ZAVO_REAL_BUNDLE
#define ZAVO_REAL_BUNDLE ""
#endif

// Runs the built bundle where it lies, while data, temporary files and captured output go to a
// fresh directory.
class RealCore : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = ZAVO_REAL_BUNDLE;
    // The skip returns from SetUp at once, and the test body does not run.
    if (bundle.empty() || !fs::exists(bundle / "Contents/Frameworks/libzavo_input_core.so"))
      GTEST_SKIP() << "this build has no core library";
    fs::create_directories(dir.path / "xdg");
    fs::create_directories(dir.path / "tmp");
  }
  // The tag names the output files: "hs" gives hs.out and hs.err.
  pid_t spawn(const std::vector<std::string>& args, const std::string& tag) {
    return test::spawn_program(bundle / "Contents/MacOS/Zavo", args, dir.path / "xdg",
                               dir.path / "tmp", dir.path / (tag + ".out"),
                               dir.path / (tag + ".err"));
  }
  std::string read(const std::string& name) { return test::read_text(dir.path / name); }

  test::TempDir dir;
  fs::path bundle;
};

TEST_F(RealCore, HandshakeSelfTestPasses) {
  EXPECT_EQ(test::wait_exit(spawn({"--handshake"}, "hs")), 0) << read("hs.out") << read("hs.err");
  std::string out = read("hs.out");
  // Only the fixed parts of the report are compared; the build id, the librime version and the
  // candidate count may vary between cores.
  EXPECT_EQ(out.rfind("Zavo Input Core 0.1.0 (", 0), 0u) << out;
  EXPECT_NE(out.find("，ABI 1，librime "), std::string::npos) << out;
  EXPECT_NE(out.find("\n快照：serial 1 → 2，按键已处理 false，候选 "), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(dir.path / "tmp"));
}

TEST_F(RealCore, ATakenConnectionNameEndsWithStatusOneNotACrash) {
  static int argc = 1;
  static char name[] = "realcore_test";
  static char* argv[] = {name, nullptr};
  // QCoreApplication keeps references to argc and argv, so they are static and live as long as the
  // application object.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
  // The name must be held before the program starts, or the program could register it itself.
  QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "holder");
  ASSERT_TRUE(holder.registerService("tovakri.zavo.inputmethod.Zavo_Connection"));
  EXPECT_EQ(test::wait_exit(spawn({}, "taken")), 1) << read("taken.err");
  QDBusConnection::disconnectFromBus("holder");
  EXPECT_NE(read("taken.err").find("无法创建 IMKServer"), std::string::npos);
}

TEST_F(RealCore, StartsFromItsRuntimeCopyAndEndsOnSigterm) {
  platform::InfoDictionary info;
  ASSERT_TRUE(platform::read_info_plist(bundle / "Contents/Info.plist", &info, nullptr));
  // The expected token is read from the bundle's own plist, so the test fits whichever build it is
  // given.
  const std::string* token = platform::info_string(info, "ZavoCoreToken");
  ASSERT_NE(token, nullptr);
  fs::path support = dir.path / "xdg/Zavo";
  pid_t pid = spawn({}, "serve");
  // The result is kept and checked with EXPECT, not ASSERT: a failed start must still reach the
  // kill and wait below, since this fixture has no TearDown to end the child.
  bool started = test::eventually([&] {
    return test::read_text(support / "zavo_runtime.txt").find("token=" + *token) != std::string::npos;
  });
  EXPECT_TRUE(started) << read("serve.err");
  EXPECT_TRUE(fs::exists(support / "runtime" / *token / ".complete"));
  kill(pid, SIGTERM);
  EXPECT_EQ(test::wait_exit(pid), 0) << read("serve.err");
}

}  // namespace
}  // namespace zavo::frontend
