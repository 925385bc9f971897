// What holds the picture guard in, seen from outside it: its limits and filters as the kernel
// shows them, what it may not do from inside, its wall limit, its turnover in a batch, and its
// end with its caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ui/image.h"
#include "tests/fixtures/pictures/svg_pictures.h"

namespace zavo::ui {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string png(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return bytes.toStdString();
}

std::string fileText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The guards whose parent is `parent`.
std::vector<pid_t> guardsOf(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = fileText(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    std::error_code ec;
    if (ppid == parent && fs::read_symlink(entry.path() / "exe", ec).filename() == pictureGuardProgram().filename())
      out.push_back(pid_t(std::stol(name)));
  }
  return out;
}

// The line of a /proc file that starts with `key`.
std::string line(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(key, 0) == 0) return l;
  return "";
}

bool gone(pid_t pid) {
  const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat[close + 2] == 'Z';
}

// The guard serving a batch, as the kernel shows it: its address space and processor time
// capped, its system calls filtered and no privileges to gain; and from inside, a signal to its
// caller and a port bound are refused.
TEST(GuardLimits, TheServingGuardIsCappedFilteredAndShutIn) {
  QTemporaryDir dir;
  const std::string report = (dir.path() + "/report").toStdString();
  std::ofstream(report).flush();
  setenv("LD_PRELOAD", ZAVO_GUARD_PROBE, 1);
  setenv("ZAVO_GUARD_PROBE_OUT", report.c_str(), 1);
  PictureBatch batch;
  {
    pictures::CallBound bound(pictures::kCallBound, "the serving guard's first picture");
    EXPECT_EQ(decodeStill(png(8), 8).size(), QSize(8, 8));
  }
  unsetenv("LD_PRELOAD");
  unsetenv("ZAVO_GUARD_PROBE_OUT");
  const std::vector<pid_t> guards = guardsOf(getpid());
  ASSERT_EQ(guards.size(), 1u);
  const std::string proc = "/proc/" + std::to_string(guards[0]);
  const std::string limits = fileText(proc + "/limits"), status = fileText(proc + "/status");
  std::istringstream space(line(limits, "Max address space").substr(26));
  std::string soft, hard;
  space >> soft >> hard;
  EXPECT_NE(soft, "unlimited") << line(limits, "Max address space");
  EXPECT_EQ(soft, hard) << line(limits, "Max address space");
  EXPECT_EQ(line(limits, "Max cpu time").find("unlimited"), std::string::npos) << line(limits, "Max cpu time");
  EXPECT_EQ(line(status, "Seccomp:"), "Seccomp:\t2");
  EXPECT_EQ(line(status, "NoNewPrivs:"), "NoNewPrivs:\t1");
  EXPECT_EQ(fileText(report), "signal=" + std::to_string(EPERM) + " bind=" + std::to_string(EACCES) + "\n");
}

// A guard stopped mid-request ends the picture within its wall limit: refused, the guard
// replaced, and the batch goes on.
TEST(GuardLimits, AStoppedGuardIsRefusedWithinTheWallLimit) {
  PictureBatch batch(GuardLimits{.wallSeconds = 2});
  pictures::CallBound bound(std::chrono::seconds(10), "a guard stopped mid-request");
  ASSERT_FALSE(decodeStill(png(8), 8).isNull());
  const std::vector<pid_t> guards = guardsOf(getpid());
  ASSERT_EQ(guards.size(), 1u);
  ASSERT_EQ(kill(guards[0], SIGSTOP), 0);
  const auto start = Clock::now();
  EXPECT_TRUE(decodeStill(png(8), 8).isNull());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(gone(guards[0]));
  EXPECT_EQ(decodeStill(png(8), 8).size(), QSize(8, 8));
  EXPECT_EQ(batch.processesStarted(), 2);
}

// A guard's processor time is capped as a whole, so a long batch moves on to a fresh one.
TEST(GuardLimits, ABatchStartsAFreshGuardAfterAHundredPictures) {
  PictureBatch batch;
  const std::string picture = png(4);
  pictures::CallBound bound(pictures::kCallBound, "101 pictures in one batch");
  for (int i = 0; i < 101; ++i) ASSERT_EQ(decodeStill(picture, 4).size(), QSize(4, 4)) << i;
  EXPECT_EQ(batch.processesStarted(), 2);
}

// A caller killed while its guard is stopped, as one hung on a picture is, leaves no guard
// behind; and a guard whose parent is not the process that made its socket (its caller already
// gone) ends at once.
TEST(GuardLimits, AGuardEndsWithItsCaller) {
  const pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives this test, whatever the guard does
    PictureBatch batch;  // its guard stays between pictures
    (void)decodeStill(png(4), 4);
    for (;;) pause();
  }
  pid_t guard = -1;
  for (const auto until = Clock::now() + pictures::kCallBound; guard < 0 && Clock::now() < until;) {
    const std::vector<pid_t> guards = guardsOf(caller);
    // Serving: past its set-up, the parent-death signal among it.
    if (!guards.empty() && line(fileText("/proc/" + std::to_string(guards[0]) + "/status"), "Seccomp:") == "Seccomp:\t2")
      guard = guards[0];
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(guard, 0) << "the caller started no guard";
  if (guard > 0) kill(guard, SIGSTOP);
  kill(caller, SIGKILL);
  waitpid(caller, nullptr, 0);
  if (guard > 0) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!gone(guard) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone(guard)) << "the guard outlived its caller";
    kill(guard, SIGKILL);
  }

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(pair[0]);  // the guard's caller is this test alone
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    std::string program = pictureGuardProgram().string(), memory = "536870912", cpu = "4";
    char* argv[] = {program.data(), memory.data(), cpu.data(), nullptr};
    pid_t child = -1;
    int status = 0;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0) _exit(100);
    waitpid(child, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 101);
  }
  close(pair[1]);
  pictures::CallBound bound(std::chrono::seconds(10), "a guard whose parent did not make its socket");
  int status = 0;
  waitpid(parent, &status, 0);
  close(pair[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

}  // namespace
}  // namespace zavo::ui
