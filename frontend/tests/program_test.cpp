// Drives the Zavo program itself, over a bundle with a stand-in core, on the test's own
// session bus (the tests run under dbus-run-session).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include "frontend/app/keeper.h"
#include "frontend/app/startup.h"
#include "frontend/tests/support.h"

namespace zavo::frontend {
namespace {

namespace fs = std::filesystem;
using platform::InfoDictionary;

constexpr const char* kConnection = "tovakri.zavo.inputmethod.Zavo_Connection";

InfoDictionary identity(const std::string& token) {
  InfoDictionary info{{"CFBundleShortVersionString", std::string("1.0.0")},
                      {"CFBundleIdentifier", std::string("tovakri.zavo.inputmethod.Zavo")},
                      {"InputMethodConnectionName", std::string(kConnection)},
                      {"ZavoFrontendABI", std::int64_t{1}},
                      {"ZavoFrontendHash", std::string("h1")}};
  if (!token.empty()) info["ZavoCoreToken"] = token;
  return info;
}

using test::eventually;

QDBusConnection bus() {
  static int argc = 1;
  static char name[] = "program_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
  return QDBusConnection::sessionBus();
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    data = dir.path / "xdg";
    tmp = dir.path / "tmp";
    fs::create_directories(data);
    fs::create_directories(tmp);
    support = data / "Zavo";
  }
  void TearDown() override {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
  }
  void make(const std::string& variant, const std::string& token) {
    bundle = test::make_bundle(dir.path, variant, identity(token), true);
  }
  pid_t spawn(const std::vector<std::string>& args, const std::string& tag) {
    return test::spawn_program(bundle / "Contents/MacOS/Zavo", args, data, tmp,
                               dir.path / (tag + ".out"), dir.path / (tag + ".err"));
  }
  int run(const std::vector<std::string>& args, const std::string& tag) {
    return test::wait_exit(spawn(args, tag));
  }
  int end_child() {
    int status = test::wait_exit(child);
    child = -1;
    return status;
  }
  std::string out(const std::string& tag) { return test::read_text(dir.path / (tag + ".out")); }
  std::string err(const std::string& tag) { return test::read_text(dir.path / (tag + ".err")); }
  std::string core_log() { return test::read_text(support / "fake_core.log"); }
  bool logged(const std::string& line) { return core_log().find(line + "\n") != std::string::npos; }
  std::string state_file() { return test::read_text(support / "zavo_runtime.txt"); }
  // The process that serves: a child of the one started, which stays to restart it.
  pid_t served() {
    const std::string s = state_file();
    if (s.rfind("pid=", 0) != 0) return -1;
    const pid_t pid = static_cast<pid_t>(std::atol(s.c_str() + 4));
    const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    int ppid = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) != 1)
      return -1;
    return ppid == child ? pid : -1;
  }

  test::TempDir dir;
  fs::path data, tmp, support, bundle;
  pid_t child = -1;
};

TEST(CommandLine, ExactSwitchesInFixedOrder) {
  struct Case {
    std::vector<std::string> args;
    CommandLineMode want;
  } cases[] = {
      {{"Zavo", "--reload", "--handshake"}, CommandLineMode::kHandshake},
      {{"Zavo", "--sync", "--reload"}, CommandLineMode::kReload},
      {{"Zavo", "--sync"}, CommandLineMode::kSync},
      {{"Zavo", "--handshake=1", "x--reload", "--Sync"}, CommandLineMode::kUsageError},
      {{"--handshake"}, CommandLineMode::kHandshake},  // the program path counts too
      {{"Zavo"}, CommandLineMode::kServe},
      {{"Zavo", "--ibus"}, CommandLineMode::kServe},
      {{"Zavo", "--help"}, CommandLineMode::kHelp},
      {{"Zavo", "-h", "--bogus"}, CommandLineMode::kHelp},
      {{"Zavo", "--ibus", "--bogus"}, CommandLineMode::kUsageError},
  };
  for (const auto& c : cases) EXPECT_EQ(commandLineMode(c.args), c.want);
}

TEST_F(Program, HandshakeReports) {
  struct Case {
    const char* variant;
    int status;
    std::string report;
  } cases[] = {
      {"full", 0,
       "Zavo Input Core 0.1.0 (0123456789ab)，ABI 1，librime 1.13.1，rime+lua true，ai true\n"
       "快照：serial 1 → 2，按键已处理 false，候选 0\n"},
      {"handled", 1,
       "Zavo Input Core 0.1.0 (0123456789ab)，ABI 1，librime 1.13.1，rime+lua true，ai true\n"
       "快照：serial 1 → 2，按键已处理 true，候选 0\n"},
      {"abi2", 1, "握手失败：status 2\n"},
      {"nohandshake", 1, "加载核心失败：missing symbol zavo_core_handshake\n"},
      {"failcreate", 1,
       "Zavo Input Core 0.1.0 (0123456789ab)，ABI 1，librime 1.13.1，rime+lua true，ai true\n"
       "创建核心失败\n"},
  };
  for (const auto& c : cases) {
    make(c.variant, "t1");
    EXPECT_EQ(run({"--reload", "--handshake"}, c.variant), c.status) << c.variant;
    EXPECT_EQ(out(c.variant), c.report) << c.variant;
    EXPECT_TRUE(fs::is_empty(tmp)) << c.variant;  // the throw-away core's folder is gone
    EXPECT_FALSE(fs::exists(support)) << c.variant;  // no user data directory in this mode
  }
  EXPECT_NE(err("abi2").find("Zavo Input Core 的 ABI 版本与前端不一致"), std::string::npos);
}

TEST_F(Program, OtherInterfaceVersionStopsBeforeTheCoreIsCreated) {
  make("abi2", "t1");
  EXPECT_EQ(run({}, "abi"), 1);
  EXPECT_NE(err("abi").find("Zavo Input Core 的 ABI 版本与前端不一致"), std::string::npos);
  EXPECT_FALSE(logged("create " + (support / "runtime/t1/SharedSupport").string()));
  EXPECT_FALSE(bus().interface()->isServiceRegistered(kConnection));
}

TEST_F(Program, ATakenConnectionNameStopsWithStatusOne) {
  // A second instance: everything up to the server works, then the name is someone else's.
  // The core it started is destroyed in order and the exit is clean.
  make("full", "t1");
  QDBusConnection holder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "holder");
  ASSERT_TRUE(holder.registerService(kConnection));
  EXPECT_EQ(run({}, "taken"), 1);
  QDBusConnection::disconnectFromBus("holder");
  EXPECT_NE(err("taken").find("无法创建 IMKServer"), std::string::npos);
  EXPECT_TRUE(logged("destroy"));
}

TEST_F(Program, HelpAndUnknownArgumentsNeverStartTheServer) {
  make("full", "t1");
  EXPECT_EQ(run({"--help"}, "help"), 0);
  EXPECT_EQ(out("help").rfind("Usage: Zavo ", 0), 0u) << out("help");
  EXPECT_EQ(run({"--bogus"}, "bogus"), 2);
  EXPECT_NE(err("bogus").find("Usage: Zavo "), std::string::npos);
  EXPECT_TRUE(out("bogus").empty());
  EXPECT_FALSE(fs::exists(support));  // no user data directory, no core, no deploy
}

TEST_F(Program, StartsServesNotificationsAndEndsOnSigterm) {
  make("full", "t1");
  test::write_text(support / "runtime/t0/.complete", "");
  test::write_text(support / "runtime/.t1.99999.tmp/x", "");
  child = spawn({}, "serve");
  ASSERT_TRUE(eventually([&] { return state_file().find("token=t1") != std::string::npos; }))
      << err("serve");
  const pid_t server = served();
  ASSERT_GT(server, 0) << state_file();
  EXPECT_EQ(state_file(), "pid=" + std::to_string(server) + "\nswap=1\ntoken=t1\n");
  EXPECT_TRUE(fs::exists(support / "runtime/t1/.complete"));
  EXPECT_FALSE(fs::exists(support / "runtime/t0"));
  EXPECT_FALSE(fs::exists(support / "runtime/.t1.99999.tmp"));
  EXPECT_TRUE(fs::exists(support / ".default-theme-pending"));
  EXPECT_TRUE(logged("create " + (support / "runtime/t1/SharedSupport").string()));
  EXPECT_TRUE(eventually([] { return bus().interface()->isServiceRegistered(kConnection).value(); }));
  EXPECT_EQ(err("serve").find("Runtime directory unavailable"), std::string::npos);

  // Notifications from one process reach the other.
  EXPECT_EQ(run({"--reload"}, "reload"), 0);
  EXPECT_TRUE(eventually([&] { return logged("deploy"); }));
  EXPECT_EQ(run({"--sync"}, "sync"), 0);
  EXPECT_TRUE(eventually([&] { return logged("sync"); }));

  kill(child, SIGTERM);
  EXPECT_EQ(end_child(), 0);
  EXPECT_TRUE(logged("planned_exit"));
}

TEST_F(Program, ACrashedServerIsStartedAgainAndAStopEndsBoth) {
  make("full", "t1");
  child = spawn({}, "keep");
  pid_t first = -1;
  ASSERT_TRUE(eventually([&] { return (first = served()) > 0; })) << err("keep");
  for (int sig : {SIGSEGV, SIGKILL}) {
    const pid_t crashed = served();
    kill(crashed, sig);
    pid_t next = -1;
    EXPECT_TRUE(eventually([&] {
      next = served();
      return next > 0 && next != crashed &&
             bus().interface()->isServiceRegistered(kConnection).value();
    })) << err("keep");
    EXPECT_NE(err("keep").find("ended by signal " + std::to_string(sig) + "; starting it again"),
              std::string::npos);
  }
  // A stop request is passed on, not answered with a restart.
  const pid_t last = served();
  kill(child, SIGTERM);
  EXPECT_EQ(end_child(), 0);
  EXPECT_NE(kill(last, 0), 0);
}

// The keeper waits past the daemon's own wait for a key before it ends a silent server, read
// as the daemon's option parser (GLib's) reads its arguments.
TEST(Keeper, SilenceOutlastsTheDaemonsWait) {
  using namespace std::string_literals;
  struct Row {
    std::string daemon;  // its arguments as /proc gives them
    int silence;
  };
  const Row rows[] = {
      {"/usr/bin/ibus-daemon\0--xim\0"s, 20},  // the daemon's own 15 s
      {"ibus-daemon\0--timeout=2000\0"s, kKeeperSilenceSeconds},
      {"ibus-daemon\0--timeout\0" "30000\0"s, 35},
      {"ibus-daemon\0-o\0" "30000\0"s, 35},
      {"ibus-daemon\0-xo\0" "25000\0"s, 30},  // grouped short options
      {"/usr/bin/ibus-daemon\0-drxo\0" "30000\0"s, 35},
      {"ibus-daemon\0-ox\0" "25000\0"s, 30},
      {"ibus-daemon\0-o\0" "0x61a8\0"s, 30},  // numbers in any base strtol reads
      {"ibus-daemon\0--timeout=0X7530\0"s, 35},
      {"ibus-daemon\0-o\0" "030000\0"s, 18},  // octal: 12288 ms
      {"ibus-daemon\0-o\0" "+25000\0"s, 30},
      {"ibus-daemon\0-o\0" "20000\0-o\0" "30000\0"s, 35},  // the last one counts
      {"ibus-daemon\0-o\0" "30000\0--\0-o\0" "40000\0"s, 35},
      {"ibus-daemon\0-t\0" "refresh\0-o\0" "40000\0"s, 45},
      {"ibus-daemon\0-t\0" "30000\0"s, 20},  // -t is its cache mode
      {"ibus-daemon\0-t\0-o\0" "30000\0"s, 20},  // "-o" is the cache mode's value
      {"ibus-daemon\0-p\0-o5000\0"s, 20},  // the panel's command line
      {"ibus-daemon\0--timeout\0-1\0"s, 30},  // GDBus's 25 s
      // Forms the parser refuses, so no daemon runs with them: the default.
      {"ibus-daemon\0-o30000\0"s, 20},
      {"ibus-daemon\0-t30000\0"s, 20},
      {"ibus-daemon\0--timeout=soon\0"s, 20},
      {"ibus-daemon\0-o\0" "25000abc\0"s, 20},
      {"ibus-daemon\0-o\0" "99999999999\0"s, 20},
      {"ibus-daemon\0-oo\0" "30000\0" "40000\0"s, 20},
      {"ibus-daemon\0-o\0" "30000\0-Z\0"s, 20},
      {"ibus-daemon\0-o\0" "30000\0--timeo=5\0"s, 20},
      {"/bin/bash\0-c\0--timeout=2000\0"s, 20},  // started by hand: the daemon is not known
      {"/opt/my-ibus-daemon-wrapper\0-o\0" "30000\0"s, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.daemon);
    EXPECT_EQ(keeperSilenceSeconds(row.daemon), row.silence);
  }
}

// A server whose parent is not the daemon (started by the installer, or by hand) takes the
// wait of the daemon at the other end of its IBus bus, found by the connection's peer, and of
// no other process of that name.
TEST(Keeper, AServerStartedByAnotherProgramAsksTheDaemonOfItsBus) {
  using namespace std::string_literals;
  test::TempDir dir;
  // This test stands for the daemon: it listens at a path and at an abstract name.
  const std::string path = (dir.path / "bus").string();
  const std::string abstractName = "zavo-keeper-test-" + std::to_string(getpid());
  std::vector<int> listening;
  for (const bool abstract : {false, true}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& name = abstract ? abstractName : path;
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    listening.push_back(fd);
  }
  const std::string escaped = std::regex_replace(path, std::regex("-"), "%2d");
  EXPECT_EQ(busDaemonPid("unix:path=" + escaped + ",guid=0123"), getpid());
  EXPECT_EQ(busDaemonPid("tcp:host=localhost,port=1;unix:abstract=" + abstractName), getpid());
  EXPECT_EQ(busDaemonPid("unix:path=" + (dir.path / "none").string()), -1);
  EXPECT_EQ(busDaemonPid(""), -1);
  for (int fd : listening) close(fd);

  test::TempDir proc;
  auto process = [&](const std::string& pid, const std::string& commandLine) {
    fs::create_directories(proc.path / pid);
    std::FILE* f = std::fopen((proc.path / pid / "cmdline").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(commandLine.data(), 1, commandLine.size(), f);
    std::fclose(f);
  };
  process("41", "/bin/sh\0./install.sh\0"s);
  process("7", "/usr/bin/ibus-daemon\0--xim\0-o\0" "30000\0"s);  // the bus's daemon
  process("8", "/usr/bin/ibus-daemon\0-o\0" "40000\0"s);  // a stand-in of the same name
  process("9", "/usr/bin/ibus-daemon\0-d\0"s);
  const std::string root = proc.path.string();
  EXPECT_EQ(keeperSilenceSeconds(daemonCommandLine(41, 7, root)), 35);
  EXPECT_EQ(keeperSilenceSeconds(daemonCommandLine(41, -1, root)), 20) << "no daemon known: the stand-in does not count";
  EXPECT_EQ(keeperSilenceSeconds(daemonCommandLine(41, 41, root)), 20) << "the bus's peer is no daemon";
  EXPECT_EQ(keeperSilenceSeconds(daemonCommandLine(7, 41, root)), 35)
      << "the bus's peer is no daemon: the parent daemon's wait counts";
  EXPECT_EQ(keeperSilenceSeconds(daemonCommandLine(9, -1, root)), 20);  // the parent is a daemon
  EXPECT_EQ(keeperSilenceSeconds(daemonCommandLine(8, -1, root)), 45);
  EXPECT_EQ(keeperSilenceSeconds(daemonCommandLine(9, 7, root)), 35) << "the bus's daemon first";
}

// A server that keeps crashing is not started for ever: the crash past the limit within a
// minute ends the keeper with the crash's status, and no further server comes up.
TEST_F(Program, ACrashPastTheRestartLimitEndsTheKeeper) {
  make("full", "t1");
  child = spawn({}, "limit");
  for (int crash = 1; crash <= kKeeperRestarts; ++crash) {
    pid_t crashed = -1;
    ASSERT_TRUE(eventually([&] { return (crashed = served()) > 0; })) << crash << "\n" << err("limit");
    kill(crashed, SIGKILL);
    ASSERT_TRUE(eventually([&] {
      const pid_t next = served();
      return next > 0 && next != crashed;
    })) << "not started again after crash " << crash << "\n" << err("limit");
  }
  const pid_t last = served();
  ASSERT_GT(last, 0);
  kill(last, SIGKILL);
  int status = 0;
  bool exited = false;
  ASSERT_TRUE(eventually([&] {
    exited = waitpid(child, &status, WNOHANG) == child;
    const pid_t next = served();
    return exited || (next > 0 && next != last);
  })) << err("limit");
  ASSERT_TRUE(exited) << "a server started after " << kKeeperRestarts + 1 << " crashes\n" << err("limit");
  child = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL);
  const std::string log = err("limit");
  size_t again = 0;
  for (size_t at = 0; (at = log.find("; starting it again", at)) != std::string::npos; ++at) ++again;
  EXPECT_EQ(again, size_t(kKeeperRestarts)) << log;
  EXPECT_NE(log.find("ended by signal " + std::to_string(SIGKILL) + "\n"), std::string::npos) << log;
  // and says so in the journal (here mirrored on stderr)
  EXPECT_NE(log.find("[keeper] the input method ended by signal " + std::to_string(SIGKILL) +
                     " after " + std::to_string(kKeeperRestarts) +
                     " restarts within a minute; not starting it again"),
            std::string::npos)
      << log;
}

TEST_F(Program, SwapsTheCoreOnSigusr1) {
  make("full", "t1");
  child = spawn({}, "swap");
  ASSERT_TRUE(eventually([&] { return state_file().find("token=t1") != std::string::npos; }))
      << err("swap");

  // An update replaces the bundle's core and bumps its token.
  fs::copy_file(test::fake_core("handled"), bundle / "Contents/Frameworks/libzavo_input_core.so",
                fs::copy_options::overwrite_existing);
  platform::write_info_plist(bundle / "Contents/Info.plist", identity("t2"), nullptr);
  const pid_t server = served();
  ASSERT_GT(server, 0) << state_file();
  kill(child, SIGUSR1);  // passed on to the serving process
  std::string accepted = std::to_string(server) + " accepted\n";
  EXPECT_TRUE(eventually([&] { return test::read_text(support / "zavo_swap_reply.txt") == accepted; }))
      << err("swap");
  EXPECT_TRUE(eventually([&] { return state_file().find("token=t2") != std::string::npos; }))
      << err("swap");
  EXPECT_TRUE(eventually([&] { return !fs::exists(support / "runtime/t1"); }));
  EXPECT_TRUE(logged("create " + (support / "runtime/t2/SharedSupport").string()));

  kill(child, SIGUSR1);  // the same build again
  std::string current = std::to_string(server) + " current\n";
  EXPECT_TRUE(eventually([&] { return test::read_text(support / "zavo_swap_reply.txt") == current; }));
  kill(child, SIGTERM);
  EXPECT_EQ(end_child(), 0);
}

TEST_F(Program, FallsBackToTheBundle) {
  // The runtime folder is a link: not trusted, the bundle's own core is used.
  make("full", "t1");
  fs::create_directories(dir.path / "elsewhere");
  fs::create_directories(support);
  fs::create_directory_symlink(dir.path / "elsewhere", support / "runtime");
  child = spawn({}, "link");
  ASSERT_TRUE(eventually([&] { return state_file().find("swap=0") != std::string::npos; }))
      << err("link");
  EXPECT_NE(err("link").find("Runtime directory unavailable, using the app bundle: "),
            std::string::npos);
  EXPECT_TRUE(logged("create " + (bundle / "Contents/SharedSupport").string()));
  EXPECT_TRUE(fs::is_empty(dir.path / "elsewhere"));
  kill(child, SIGTERM);
  EXPECT_EQ(end_child(), 0);
}

TEST_F(Program, WithoutATokenStartsFromTheBundleQuietly) {
  make("full", "");
  child = spawn({}, "notoken");
  ASSERT_TRUE(eventually([&] { return state_file().find("swap=0") != std::string::npos; }))
      << err("notoken");
  EXPECT_EQ(err("notoken").find("Runtime directory unavailable"), std::string::npos);
  EXPECT_TRUE(logged("create " + (bundle / "Contents/SharedSupport").string()));
  EXPECT_FALSE(fs::exists(support / "runtime"));
  kill(child, SIGTERM);
  EXPECT_EQ(end_child(), 0);
}

}  // namespace
}  // namespace zavo::frontend
