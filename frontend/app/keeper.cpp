#include "frontend/app/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "frontend/app/startup.h"

namespace zavo::frontend {

namespace {

bool g_restarted = false;
volatile sig_atomic_t g_child = 0;
int g_heartbeat = -1;  // the serving child's end of the pipe to its keeper

void forward(int sig) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), sig);
}

// The stop requests the keeper passes on to the serving process.
constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

bool isStopRequest(int sig) { return std::find(std::begin(kPassedOn), std::end(kPassedOn), sig) != std::end(kPassedOn); }

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  for (size_t at = 0; at < commandLine.size();) {
    const size_t end = std::min(commandLine.find('\0', at), commandLine.size());
    args.push_back(commandLine.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

bool isDaemon(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const size_t slash = args[0].rfind('/');
  return args[0].substr(slash == std::string::npos ? 0 : slash + 1) == "ibus-daemon";
}

// The daemon's wait for a key, from its arguments ("--timeout=N", "--timeout N", "-o N", "-oN",
// in milliseconds; a negative one is GDBus's own 25 s).
int daemonWaitMs(const std::string& commandLine) {
  const std::vector<std::string> args = splitCommandLine(commandLine);
  if (!isDaemon(args)) return kDaemonWaitMs;
  // The daemon's other options with a value, which may come as the next argument.
  static const std::string kValued = "npEcat";
  int wait = kDaemonWaitMs;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--") break;
    if (arg.rfind("--timeout=", 0) == 0) value = arg.substr(10);
    else if ((arg == "--timeout" || arg == "-o") && i + 1 < args.size()) value = args[++i];
    else if (arg.size() > 2 && arg[0] == '-' && arg[1] == 'o') value = arg.substr(2);
    else {
      if (arg.size() == 2 && arg[0] == '-' && kValued.find(arg[1]) != std::string::npos) ++i;
      continue;
    }
    char* end = nullptr;
    const long ms = std::strtol(value.c_str(), &end, 10);
    if (end && *end == '\0' && !value.empty()) wait = ms < 0 ? 25000 : static_cast<int>(std::min(ms, 3600000L));
  }
  return wait;
}

std::string readCommandLine(const std::string& procRoot, pid_t pid) {
  std::string text;
  if (FILE* f = std::fopen((procRoot + "/" + std::to_string(pid) + "/cmdline").c_str(), "rb")) {
    char buffer[4096];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.assign(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Waits for the child to end. The child beats on `beats` from its main loop; once it has beaten,
// a silence of `silence` seconds ends it with SIGKILL, which counts as a crash. A closed pipe
// (the child exec'd or is ending) leaves a plain wait.
int awaitChild(pid_t child, int beats, int silence) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> lastBeat;
  int status = 0;
  while (beats >= 0) {
    pollfd p{beats, POLLIN, 0};
    const int ready = poll(&p, 1, 1000);
    if (ready > 0) {
      char buffer[64];
      const ssize_t n = read(beats, buffer, sizeof buffer);
      if (n > 0) {
        lastBeat = Clock::now();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(beats);
        beats = -1;
        break;
      }
    } else if (ready < 0 && errno != EINTR) {
      break;
    }
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      if (beats >= 0) close(beats);
      return status;
    }
    if (lastBeat && Clock::now() - *lastBeat > std::chrono::seconds(silence)) {
      std::fprintf(stderr, "Zavo: the input method has not answered for %d s; ending it\n",
                   silence);
      kill(child, SIGKILL);
      lastBeat.reset();
    }
  }
  if (beats >= 0) close(beats);
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) _exit(1);
  }
  return status;
}

}  // namespace

std::string daemonCommandLine(pid_t parent, const std::string& procRoot) {
  const std::string own = readCommandLine(procRoot, parent);
  if (isDaemon(splitCommandLine(own))) return own;
  // Started otherwise (by hand, by the installer): the daemon of this user's that waits longest,
  // so that no daemon's keys are cut short.
  std::string found;
  DIR* dir = opendir(procRoot.c_str());
  if (!dir) return own;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st{};
    if (stat((procRoot + "/" + name).c_str(), &st) != 0 || st.st_uid != getuid()) continue;
    const std::string line = readCommandLine(procRoot, static_cast<pid_t>(std::atol(name.c_str())));
    if (isDaemon(splitCommandLine(line)) && (found.empty() || daemonWaitMs(line) > daemonWaitMs(found)))
      found = line;
  }
  closedir(dir);
  return found.empty() ? own : found;
}

int keeperSilenceSeconds(const std::string& daemonCommandLine) {
  // Past the daemon's wait for the last key typed into the stopped server, typed a few seconds
  // after it stopped beating: the keys the daemon gives up on reach the program first.
  const int past = (daemonWaitMs(daemonCommandLine) + 999) / 1000 + 5;
  return std::max(kKeeperSilenceSeconds, past);
}

bool restartedAfterCrash() { return g_restarted; }

void keeperHeartbeat() {
  if (g_heartbeat < 0) return;
  const char beat = 1;
  // A full pipe already says the child is alive.
  (void)!write(g_heartbeat, &beat, 1);
}

void keepServing(int argc, char** argv) {
  if (commandLineMode(std::vector<std::string>(argv, argv + argc)) != CommandLineMode::kServe)
    return;
  const pid_t keeper = getpid();
  const int silence = keeperSilenceSeconds(daemonCommandLine(getppid()));
  std::deque<std::chrono::steady_clock::time_point> restarts;
  for (bool again = false;; again = true) {
    int beats[2] = {-1, -1};
    if (pipe2(beats, O_CLOEXEC | O_NONBLOCK) != 0) beats[0] = beats[1] = -1;
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
      g_child = 0;
      if (beats[0] >= 0) close(beats[0]);
      g_heartbeat = beats[1];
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
    if (beats[1] >= 0) close(beats[1]);
    const int status = awaitChild(child, beats[0], silence);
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
