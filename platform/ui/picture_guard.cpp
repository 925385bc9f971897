// The calling side of the picture guard: a request and its answer over one socket, each picture
// held to the guard's wall limit from here, whatever the guard does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/bundle/bundle.h"
#include "platform/runtime/signal_source.h"
#include "platform/ui/guard_protocol.h"
#include "platform/ui/image.h"

extern char** environ;

namespace zavo::ui {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kAnswersPerProcess = 100;
}  // namespace

fs::path pictureGuardProgram() {
  const platform::Bundle& main = platform::Bundle::main();
  for (const fs::path& candidate : {main.contents() / "Helpers" / guard::kProgramName,
                                    main.path().parent_path() / guard::kProgramName}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
#ifdef ZAVO_BUILD_PICTURE_GUARD
  return ZAVO_BUILD_PICTURE_GUARD;
#else
  return platform::executable_path().parent_path() / guard::kProgramName;
#endif
}

struct PictureBatch::Guard {
  GuardLimits limits;
  pid_t pid = -1;
  int fd = -1;
  int started = 0;
  int answered = 0;  // by this process

  ~Guard() { stop(); }

  void stop() {
    if (fd >= 0) close(fd);
    fd = -1;
    if (pid > 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
  }

  bool start() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    platform::child_signal_defaults(&attr);
    std::vector<std::string> env;
    // The guard writes no file, so it is given no temporary folder of the caller's to leave
    // Qt's runtime folder in.
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*e, "MALLOC_ARENA_MAX=", 17) != 0 &&
          std::strncmp(*e, "TMPDIR=", 7) != 0)
        env.emplace_back(*e);
    }
    // No display and one heap: the address-space cap is then spent on pictures.
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    env.emplace_back("MALLOC_ARENA_MAX=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = pictureGuardProgram().string();
    std::string memory = std::to_string(limits.memoryBytes), cpu = std::to_string(limits.cpuSeconds);
    std::string name = program;
    char* argv[] = {name.data(), memory.data(), cpu.data(), nullptr};
    pid_t child = -1;
    const int rc = posix_spawn(&child, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pair[1]);
    if (rc != 0) {
      close(pair[0]);
      return false;
    }
    pid = child;
    fd = pair[0];
    answered = 0;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ++started;
    return true;
  }

  // Waits for the socket until the deadline; false once it has passed.
  bool wait(short events, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, events, 0};
      const int n = poll(&p, 1, int(std::min<long long>(left, 1000)));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  // Sends `size` bytes from `data`, or receives them into it, before the deadline; false when
  // it passes or the guard is gone.
  bool transfer(bool sending, char* data, size_t size, Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = sending ? ::send(fd, data + done, size - done, MSG_NOSIGNAL)
                                : ::recv(fd, data + done, size - done, 0);
      if (n > 0) {
        done += size_t(n);
      } else if (n < 0 && errno == EINTR) {
      } else if (n < 0 && errno == EAGAIN) {
        if (!wait(sending ? POLLOUT : POLLIN, deadline)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // The answer to one request, or nothing when the guard ran past a limit, crashed or hung;
  // the guard is then ended and the next request starts another.
  std::optional<std::string> exchange(const std::string& request, uint64_t maxAnswer) {
    const auto deadline = Clock::now() + std::chrono::seconds(limits.wallSeconds);
    // A process's processor time is capped as a whole too: a long batch moves on to another.
    if (answered >= kAnswersPerProcess) stop();
    if (fd < 0 && !start()) return std::nullopt;
    uint64_t length = 0;
    std::string answer;
    bool ok = transfer(true, const_cast<char*>(request.data()), request.size(), deadline) &&
              transfer(false, reinterpret_cast<char*>(&length), sizeof length, deadline) && length <= maxAnswer;
    if (ok) {
      answer.resize(size_t(length));
      ok = transfer(false, answer.data(), answer.size(), deadline);
    }
    if (!ok) {
      stop();
      return std::nullopt;
    }
    ++answered;
    return answer;
  }
};

namespace {

thread_local PictureBatch* currentBatch = nullptr;

// The answer through this thread's batch, or through a guard of its own.
std::optional<std::string> ask(guard::Op op, int param, const ImageLimits& limits, const std::string& bytes);

}  // namespace

PictureBatch::PictureBatch(GuardLimits limits) : guard_(std::make_unique<Guard>()), outer_(currentBatch) {
  guard_->limits = limits;
  currentBatch = this;
}

PictureBatch::~PictureBatch() { currentBatch = outer_; }

int PictureBatch::processesStarted() const { return guard_->started; }

namespace {

std::optional<std::string> ask(guard::Op op, int param, const ImageLimits& limits, const std::string& bytes) {
  if (bytes.empty() || bytes.size() > limits.maxFileBytes) return std::nullopt;
  const std::string request = guard::request(op, param, limits, bytes);
  const uint64_t cap = guard::maxAnswer(limits);
  if (currentBatch) return currentBatch->guard().exchange(request, cap);
  PictureBatch::Guard alone;
  return alone.exchange(request, cap);
}

// A picked picture's bytes: a regular file within the limit (a pipe or device is never read).
std::optional<std::string> fileBytes(const fs::path& file, const ImageLimits& limits) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && uint64_t(st.st_size) <= limits.maxFileBytes) {
    std::string bytes(size_t(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    bytes.resize(done);
    out = std::move(bytes);
  }
  close(fd);
  return out;
}

}  // namespace

std::optional<ImageFrames> decodeImageFrames(const std::string& bytes, int maxFrames, const ImageLimits& limits) {
  auto answer = ask(guard::Op::frames, maxFrames, limits, bytes);
  return answer ? guard::readFrames(*answer) : std::nullopt;
}

std::optional<ImageFrames> readImageFrames(const fs::path& file, int maxFrames, const ImageLimits& limits) {
  auto bytes = fileBytes(file, limits);
  return bytes ? decodeImageFrames(*bytes, maxFrames, limits) : std::nullopt;
}

QImage decodeStill(const std::string& bytes, int maxSide, const ImageLimits& limits) {
  if (maxSide < 1) return QImage();
  auto answer = ask(guard::Op::still, maxSide, limits, bytes);
  auto frames = answer ? guard::readFrames(*answer) : std::nullopt;
  return frames && !frames->frames.empty() ? *frames->frames.front() : QImage();
}

int imageFrameCount(const fs::path& file, const ImageLimits& limits) {
  auto bytes = fileBytes(file, limits);
  auto answer = bytes ? ask(guard::Op::count, 0, limits, *bytes) : std::nullopt;
  return answer ? guard::readCount(*answer) : 0;
}

PictureProbe probePicture(const std::string& bytes) {
  auto answer = ask(guard::Op::probe, 0, ImageLimits{}, bytes);
  return answer ? guard::readProbe(*answer) : PictureProbe{};
}

bool framesDecode(const std::string& bytes, int count, const ImageLimits& limits) {
  auto answer = ask(guard::Op::check, count, limits, bytes);
  return answer && guard::readCount(*answer) == 1;
}

}  // namespace zavo::ui
