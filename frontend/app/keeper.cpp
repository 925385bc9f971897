#include "frontend/app/keeper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "frontend/app/startup.h"

namespace zavo::frontend {

namespace {

bool g_restarted = false;
volatile sig_atomic_t g_child = 0;

void forward(int sig) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), sig);
}

// The stop requests the keeper passes on to the serving process.
constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

bool isStopRequest(int sig) { return std::find(std::begin(kPassedOn), std::end(kPassedOn), sig) != std::end(kPassedOn); }

}  // namespace

bool restartedAfterCrash() { return g_restarted; }

void keepServing(int argc, char** argv) {
  if (commandLineMode(std::vector<std::string>(argv, argv + argc)) != CommandLineMode::kServe)
    return;
  const pid_t keeper = getpid();
  std::deque<std::chrono::steady_clock::time_point> restarts;
  for (bool again = false;; again = true) {
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
      g_child = 0;
      for (int sig : kPassedOn) signal(sig, SIG_DFL);
      // Stopping the keeper stops the input method: a killed keeper leaves nothing behind.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != keeper) _exit(0);
      g_restarted = again;
      return;
    }
    g_child = child;
    struct sigaction pass = {};
    pass.sa_handler = forward;
    sigemptyset(&pass.sa_mask);
    for (int sig : kPassedOn) sigaction(sig, &pass, nullptr);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) _exit(1);
    }
    g_child = 0;
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    const auto now = std::chrono::steady_clock::now();
    while (!restarts.empty() && now - restarts.front() > std::chrono::minutes(1))
      restarts.pop_front();
    if (isStopRequest(sig) || restarts.size() >= kKeeperRestarts) {
      std::fprintf(stderr, "Zavo: the input method ended by signal %d\n", sig);
      _exit(128 + sig);
    }
    restarts.push_back(now);
    std::fprintf(stderr, "Zavo: the input method ended by signal %d; starting it again\n", sig);
  }
}

}  // namespace zavo::frontend
