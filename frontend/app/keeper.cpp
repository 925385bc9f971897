#include "frontend/app/keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <iterator>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "frontend/app/startup.h"
#include "frontend/app/zavo_app.h"
#ifdef ZAVO_HAVE_IBUS
#include "platform/imk/ibus/ibus_backend.h"
#endif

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

// The daemon's options that take a value (all strings but its wait), long name and short.
struct ValuedOption {
  const char* name;
  char letter;
};
constexpr ValuedOption kValued[] = {{"desktop", 'n'}, {"panel", 'p'}, {"emoji-extension", 'E'},
                                    {"config", 'c'}, {"address", 'a'}, {"cache", 't'}, {"timeout", 'o'}};
constexpr const char* kFlags[] = {"daemonize", "single", "xim", "replace", "mem-profile", "restart", "verbose"};
constexpr char kFlagLetters[] = "dsxrmRv";

// An integer as GLib's option parser takes it: strtol in base 0 (so hex and octal too), the
// whole text, within int.
std::optional<long> optionInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 0);
  if (*end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return value;
}

// The daemon's wait for a key (its --timeout or -o, in milliseconds; -1 is GDBus's own 25 s), read
// from its arguments as GLib's option parser reads them: "--timeout=N" or "--timeout N"; short
// options grouped ("-xo N"), each that takes a value taking the next argument, one per group;
// the last one given counts; "--" ends the options. A command line the parser refuses (an
// unknown option, a value missing or not a number) is no running daemon's: the default.
int daemonWaitMs(const std::string& commandLine) {
  const std::vector<std::string> args = splitCommandLine(commandLine);
  if (!isDaemon(args)) return kDaemonWaitMs;
  std::optional<long> wait;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-') continue;  // not an option
    if (arg[1] == '-') {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const auto valued = std::find_if(std::begin(kValued), std::end(kValued),
                                       [&](const ValuedOption& o) { return name == o.name; });
      if (valued == std::end(kValued)) {
        const bool flag = eq == std::string::npos &&
                          std::find_if(std::begin(kFlags), std::end(kFlags),
                                       [&](const char* f) { return name == f; }) != std::end(kFlags);
        if (!flag) return kDaemonWaitMs;
        continue;
      }
      std::string value;
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      else if (i + 1 < args.size()) value = args[++i];
      else return kDaemonWaitMs;
      if (valued->letter == 'o' && !(wait = optionInt(value))) return kDaemonWaitMs;
      continue;
    }
    size_t next = i;
    for (size_t j = 1; j < arg.size(); ++j) {
      const char letter = arg[j];
      const auto valued = std::find_if(std::begin(kValued), std::end(kValued),
                                       [&](const ValuedOption& o) { return letter == o.letter; });
      if (valued == std::end(kValued)) {
        if (std::strchr(kFlagLetters, letter) == nullptr) return kDaemonWaitMs;
        continue;
      }
      if (next > i || i + 1 >= args.size()) return kDaemonWaitMs;
      next = i + 1;
      if (letter == 'o' && !(wait = optionInt(args[next]))) return kDaemonWaitMs;
    }
    i = next;
  }
  if (!wait) return kDaemonWaitMs;
  return *wait < 0 ? 25000 : static_cast<int>(std::min(*wait, 3600000L));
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

std::string daemonCommandLine(pid_t parent, pid_t busDaemon, const std::string& procRoot) {
  if (busDaemon > 0) {
    const std::string line = readCommandLine(procRoot, busDaemon);
    if (isDaemon(splitCommandLine(line))) return line;
  }
  return readCommandLine(procRoot, parent);
}

pid_t busDaemonPid(const std::string& address) {
  // A D-Bus address: entries split by ';', each "transport:key=value,..." with values escaped.
  for (size_t at = 0; at < address.size();) {
    const size_t end = std::min(address.find(';', at), address.size());
    const std::string entry = address.substr(at, end - at);
    at = end + 1;
    if (entry.rfind("unix:", 0) != 0) continue;
    std::string path;
    bool abstract = false;
    for (size_t p = 5; p < entry.size();) {
      const size_t comma = std::min(entry.find(',', p), entry.size());
      const std::string pair = entry.substr(p, comma - p);
      p = comma + 1;
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = pair.substr(0, eq);
      if (key != "path" && key != "abstract") continue;
      std::string value;
      for (size_t k = eq + 1; k < pair.size(); ++k) {
        if (pair[k] == '%' && k + 2 < pair.size() && std::isxdigit(static_cast<unsigned char>(pair[k + 1])) &&
            std::isxdigit(static_cast<unsigned char>(pair[k + 2]))) {
          value += static_cast<char>(std::stoi(pair.substr(k + 1, 2), nullptr, 16));
          k += 2;
        } else {
          value += pair[k];
        }
      }
      path = value;
      abstract = key == "abstract";
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t room = sizeof addr.sun_path - (abstract ? 1 : 0);
    if (path.empty() || path.size() >= room) continue;
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    // A path with its NUL, an abstract name after its leading NUL: one byte more either way.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    // Non-blocking: a stopped daemon with a full backlog is no reason to wait.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool known = connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 &&
                       getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    close(fd);
    if (known) return peer.pid;
  }
  return -1;
}

std::string ibusAddress() {
#ifdef ZAVO_HAVE_IBUS
  return platform::IBusBackend::daemonAddress();
#else
  const char* address = std::getenv("IBUS_ADDRESS");
  return address ? address : "";
#endif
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
  std::deque<std::chrono::steady_clock::time_point> restarts;
  for (bool again = false;; again = true) {
    // Asked again for each server: the daemon may have been started anew since.
    const int silence = keeperSilenceSeconds(daemonCommandLine(getppid(), busDaemonPid(ibusAddress())));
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
    // Each end goes to the journal too: a keeper that gives up leaves nothing else behind.
    static const platform::Logger log(ZavoApp::logSubsystem(), "keeper");
    if (isStopRequest(sig) || restarts.size() >= kKeeperRestarts) {
      std::fprintf(stderr, "Zavo: the input method ended by signal %d\n", sig);
      if (isStopRequest(sig)) log.info("the input method ended by signal %d, a stop request", sig);
      else
        log.error("the input method ended by signal %d after %d restarts within a minute; not "
                  "starting it again", sig, kKeeperRestarts);
      _exit(128 + sig);
    }
    restarts.push_back(now);
    std::fprintf(stderr, "Zavo: the input method ended by signal %d; starting it again\n", sig);
    log.info("the input method restarted after signal %d, %zu of %d times within a minute", sig,
             restarts.size(), kKeeperRestarts);
  }
}

}  // namespace zavo::frontend
