/*
 * Tests the loops, the serial queue and the signal sources, mostly by recording the order and the
 * thread in which callbacks run. The TestLoop cases use its manual clock, while the others use
 * real threads, signals and a child process. The Qt cases share one application and end exec()
 * from a callback, with a timer as the way out on failure.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/runtime/qt_loop.h"
#include "platform/runtime/serial_queue.h"
#include "platform/runtime/signal_source.h"
#include "platform/runtime/test_loop.h"

namespace zavo::platform {
namespace {

TEST(TestLoop, RunsByDueTimeThenPostingOrder) {
  TestLoop loop;
  std::vector<int> order;
  // The numbers give the expected running order, not the posting order: this first post is due
  // last.
  loop.post_after(Millis(20), [&] { order.push_back(4); });
  loop.post_after(Millis(10), [&] { order.push_back(2); });
  loop.post([&] { order.push_back(0); });
  loop.post_after(Millis(10), [&] { order.push_back(3); });
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(10); });  // posted by a task: still before any timer
  });
  EXPECT_EQ(loop.now(), Millis(0));
  loop.run_ready();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 10}));
  // At clock 9 the timers due at 10 must still wait; one more millisecond releases both, in
  // posting order.
  loop.advance(Millis(9));
  EXPECT_EQ(order.size(), 3u);
  loop.advance(Millis(1));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 10, 2, 3}));
  EXPECT_TRUE(loop.run_until_idle());
  EXPECT_EQ(order.back(), 4);
  EXPECT_EQ(loop.now(), Millis(20));
}

TEST(TestLoop, TimersSeeTheClockOfTheirDueTime) {
  TestLoop loop;
  std::vector<Millis> seen;
  // The lambda refers to itself by reference while the loop stores copies, so this variable must
  // live until the last tick has run.
  std::function<void()> tick = [&] {
    seen.push_back(loop.now());
    if (seen.size() < 3) loop.post_after(Millis(50), tick);
  };
  loop.post_after(Millis(50), tick);
  loop.advance(Millis(1000));
  // Each tick sets the next from its own due time: 50, then 50 + 50 = 100, then 150. A clock that
  // jumped straight to 1000 would show 1000 in the first entry.
  EXPECT_EQ(seen, (std::vector<Millis>{Millis(50), Millis(100), Millis(150)}));
  EXPECT_EQ(loop.now(), Millis(1000));
}

TEST(SerialQueue, RunsInOrderOnItsOwnThread) {
  std::vector<int> order;
  std::thread::id worker;
  {
    SerialQueue queue("test-queue");
    for (int i = 0; i < 100; ++i) queue.async([&order, i] { order.push_back(i); });
    // Queued behind the first 100 tasks, so once it returns they have run and order can be read
    // without a lock.
    queue.sync([&] { worker = std::this_thread::get_id(); });
    EXPECT_EQ(order.size(), 100u);
    for (int i = 100; i < 200; ++i) queue.async([&order, i] { order.push_back(i); });
  }  // the destructor drains the queue
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(worker, std::this_thread::get_id());
}

class QtLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Blocked before the application exists, so that threads started later inherit the mask.
    // SIGUSR2 would by default end the process if some thread left it unblocked.
    block_signals({SIGUSR2});
    static int argc = 1;
    static char name[] = "loop_test";
    static char* argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
  }
  static QCoreApplication* app;
};
QCoreApplication* QtLoopTest::app = nullptr;

TEST_F(QtLoopTest, PostsFromOtherThreadsArriveInOrder) {
  QtMainLoop loop;
  std::vector<int> order;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) loop.post([&order, i] { order.push_back(i); });
    // Called off the main thread, this first queues the start of the timer behind the 200 tasks,
    // so the quit cannot overtake them.
    loop.post_after(Millis(1), [] { QCoreApplication::quit(); });
  });
  poster.join();
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // a broken loop must not hang
  EXPECT_EQ(QCoreApplication::exec(), 0);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(QtLoopTest, SignalsArriveOnTheMainThread) {
  std::thread::id handled_on;
  int calls = 0;
  auto source = MainLoopSignal::create(SIGUSR2, [&] {
    handled_on = std::this_thread::get_id();
    ++calls;
    QCoreApplication::quit();
  });
  ASSERT_NE(source, nullptr);
  // The signal is sent before the loop runs: being blocked, it stays pending and the descriptor is
  // already readable when exec() starts.
  kill(getpid(), SIGUSR2);
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handled_on, std::this_thread::get_id());
}

TEST(SignalThread, HandlesOnItsOwnThread) {
  block_signals({SIGUSR2});
  std::atomic<int> calls{0};
  std::atomic<bool> other_thread{false};
  auto main_id = std::this_thread::get_id();
  auto source = SignalThread::create(SIGUSR2, [&] {
    other_thread = std::this_thread::get_id() != main_id;
    ++calls;
  });
  ASSERT_NE(source, nullptr);
  kill(getpid(), SIGUSR2);
  // Waits at most 1000 times 10 ms, about 10 seconds, for the other thread.
  for (int i = 0; i < 1000 && calls == 0; ++i) usleep(10000);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(other_thread);
  source.reset();  // joins
}

TEST(SignalThread, ChildrenStartWithNoSignalBlocked) {
  // Blocked here so that a mask passed on to the child would be visible: signal n shows as bit n -
  // 1, so SIGTERM (15) would give 4000 in the hexadecimal mask.
  block_signals({SIGTERM, SIGUSR1});
  std::string dir = (std::filesystem::temp_directory_path() / "zavo-sig-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, hence the mutable buffer.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string out = dir + "/status";
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ASSERT_TRUE(child_signal_defaults(&attr));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes this file. Since grep itself opens /proc/self/status, the
  // line it prints describes the child and not the test.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char grep[] = "grep", pattern[] = "^SigBlk", file[] = "/proc/self/status";
  char* argv[] = {grep, pattern, file, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "grep", &actions, &attr, argv, environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "SigBlk:\t0000000000000000");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zavo::platform
