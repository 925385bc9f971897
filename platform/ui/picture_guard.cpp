// The calling side of the picture guard: a request and its answer over one socket, each picture
// held to the guard's wall limit from here, whatever the guard does. An answer is trusted no
// further than its request: one that says more than the request allows, answers another request
// or comes unasked ends that guard as a crash would.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <QBuffer>

#include "platform/bundle/bundle.h"
#include "platform/log/log.h"
#include "platform/runtime/signal_source.h"
#include "platform/sys/replace_file.h"
#include "platform/ui/guard_protocol.h"
#include "platform/ui/image.h"

extern char** environ;

namespace zavo::ui {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr int kAnswersPerProcess = 100;
// A guard's start (fontconfig building its caches afresh for a large collection of fonts) has a
// bound of its own, past the guard's own limit on it; a picture's wall starts once it serves.
constexpr int kStartSeconds = 180;

std::mutex& programMutex() {
  static auto* m = new std::mutex;  // asked on threads that may outlive statics
  return *m;
}
fs::path& programInstead() {
  static auto* p = new fs::path;
  return *p;
}

platform::Logger guardLog() {
  return platform::Logger(platform::Bundle::main().identifier().value_or("Zavo"), "picture-guard");
}

std::atomic<GuardFault> lastFault{GuardFault::none};
std::atomic<bool> faultLogged{false};

// The install lacks a working guard: said once in the log, whatever the number of pictures.
void installFault(GuardFault fault, const std::string& program, const std::string& detail) {
  lastFault = fault;
  if (faultLogged.exchange(true)) return;
  guardLog().error("the picture guard %s %s: the install is incomplete, and pictures from outside are not drawn",
                   program.c_str(), detail.c_str());
}

// A request's number, drawn afresh and never the last one's.
uint32_t unforeseen(uint32_t last) {
  uint32_t n = last;
  while (n == last || n == 0)
    if (getrandom(&n, sizeof n, 0) != ssize_t(sizeof n)) n = last + 1;
  return n;
}

std::string exitText(int status) {
  if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status)) + " before it was ready";
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status)) + " before it was ready";
  return "ended before it was ready";
}
}  // namespace

void usePictureGuardProgram(fs::path program) {
  std::lock_guard<std::mutex> lock(programMutex());
  programInstead() = std::move(program);
}

GuardFault pictureGuardFault() { return lastFault; }

void resetPictureGuardFaultForTesting() {
  lastFault = GuardFault::none;
  faultLogged = false;
}

fs::path pictureGuardProgram() {
  {
    std::lock_guard<std::mutex> lock(programMutex());
    if (!programInstead().empty()) return programInstead();
  }
  // Programs run from the build tree (tests, tools) are told where the build's guard is.
  if (const char* named = std::getenv("ZAVO_PICTURE_GUARD"); named && *named) return named;
  // What ships uses its own bundle's guard only: Zavo.app's, which the settings program, itself
  // one of its helpers, finds beside it. A missing one is an incomplete install, never a cue to
  // look elsewhere.
  const platform::Bundle& main = platform::Bundle::main();
  const fs::path own = main.contents() / "Helpers" / guard::kProgramName;
  const fs::path helpers = main.path().parent_path();
  if (helpers.filename() != "Helpers" || helpers.parent_path().filename() != "Contents") return own;
  if (access(own.c_str(), X_OK) == 0) return own;
  return helpers / guard::kProgramName;
}

struct PictureBatch::Guard {
  GuardLimits limits;
  pid_t pid = -1;
  int fd = -1;
  int started = 0;
  int answered = 0;   // by this process
  bool ready = false;  // it said so: its filters are set
  uint32_t number = 0;  // of the last request, over every process of this guard
  std::string program;

  ~Guard() { stop(); }

  // Ends the process; its wait status.
  int stop() {
    if (fd >= 0) close(fd);
    fd = -1;
    int status = 0;
    if (pid > 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid = -1;
    return status;
  }

  // The status of a process that ended on its own (before it was ready), else of one ended here.
  int stopAfterExit(Clock::time_point deadline) {
    int status = 0;
    while (pid > 0 && Clock::now() < deadline) {
      const pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        pid = -1;
        stop();
        return status;
      }
      if (got < 0 && errno != EINTR) break;
      usleep(2000);
    }
    return stop();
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
    program = pictureGuardProgram().string();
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
      // Not there, or not a program to run: the install's fault (a lack of processes is not).
      if (rc == ENOENT || rc == ENOTDIR || rc == EACCES || rc == EPERM || rc == ENOEXEC || rc == ELOOP)
        installFault(GuardFault::missing, program, std::string("cannot be started (") + std::strerror(rc) + ")");
      return false;
    }
    pid = child;
    fd = pair[0];
    answered = 0;
    ready = false;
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

  // Whether the guard has said something no request asked for.
  bool saidUnasked() {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0;
  }

  // The guard's word that it is ready. One that ends or says something else before it has
  // read a request was never able to draw one: the install's fault, not the picture's.
  bool awaitReady(Clock::time_point deadline) {
    uint32_t word = 0;
    if (transfer(false, reinterpret_cast<char*>(&word), sizeof word, deadline) && word == guard::kReady) {
      ready = true;
      lastFault = GuardFault::none;
      return true;
    }
    if (Clock::now() >= deadline) {  // slow to start: this picture only
      guardLog().error("the picture guard %s did not start within %d s: a picture is not drawn", program.c_str(),
                       kStartSeconds);
      return false;
    }
    installFault(GuardFault::broken, program,
                 word ? "answered in another protocol" : exitText(stopAfterExit(deadline)));
    return false;
  }

  // Asks the guard; `parse` reads the answer (no more than it said it holds) and says whether
  // it keeps to the request. False for a picture not drawn: the guard ran past a limit, crashed,
  // hung or broke the request, and was ended; the next request starts another.
  template <typename Parse>
  bool exchange(guard::Request header, const std::string& bytes, Parse&& parse) {
    // A process's processor time is capped as a whole too: a long batch moves on to another.
    // One that spoke unasked since its last answer is not asked again.
    if (fd >= 0 && (answered >= kAnswersPerProcess || saidUnasked())) stop();
    if (fd < 0 && !start()) return false;
    if (!ready) {
      // The picture is asked once the guard serves, its wall from then on: a start longer than
      // the wall costs the picture time, not the picture.
      const auto began = Clock::now();
      if (!awaitReady(began + std::chrono::seconds(kStartSeconds))) {
        stop();
        return false;
      }
      const double took = std::chrono::duration<double>(Clock::now() - began).count();
      if (took > limits.wallSeconds)
        guardLog().info("the picture guard took %.1f s to start, past a picture's %d s: its picture waited for it",
                        took, limits.wallSeconds);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(limits.wallSeconds);
    // A number the guard cannot foresee: an answer it sends unasked cannot pass for the next one.
    header.number = number = unforeseen(number);
    const std::string request = guard::header(header) + bytes;
    bool ok = transfer(true, const_cast<char*>(request.data()), request.size(), deadline);
    uint32_t answering = 0;
    uint64_t length = 0;
    ok = ok && transfer(false, reinterpret_cast<char*>(&answering), sizeof answering, deadline) &&
         transfer(false, reinterpret_cast<char*>(&length), sizeof length, deadline) && answering == header.number &&
         length <= guard::maxAnswer(header);
    if (ok) {
      auto read = [&](void* into, size_t size) {
        if (size > length) return false;
        length -= size;
        return transfer(false, static_cast<char*>(into), size, deadline);
      };
      // All it said is read, and nothing follows.
      ok = parse(read) && length == 0 && !saidUnasked();
    }
    if (!ok) {
      stop();
      return false;
    }
    ++answered;
    return true;
  }
};

namespace {

thread_local PictureBatch* currentBatch = nullptr;

}  // namespace

PictureBatch::PictureBatch(GuardLimits limits) : guard_(std::make_unique<Guard>()), outer_(currentBatch) {
  guard_->limits = limits;
  currentBatch = this;
}

PictureBatch::~PictureBatch() { currentBatch = outer_; }

int PictureBatch::processesStarted() const { return guard_->started; }

namespace {

// Asks through this thread's batch, or through a guard of its own.
template <typename Parse>
bool ask(guard::Op op, int param, const ImageLimits& limits, const std::string& bytes, Parse&& parse) {
  if (bytes.empty() || bytes.size() > limits.maxFileBytes) return false;
  const guard::Request request{op, param, limits, bytes.size()};
  if (currentBatch) return currentBatch->guard().exchange(request, bytes, parse);
  PictureBatch::Guard alone;
  return alone.exchange(request, bytes, parse);
}

std::optional<ImageFrames> askFrames(guard::Op op, int param, const ImageLimits& limits, const std::string& bytes) {
  std::optional<ImageFrames> out;
  const guard::Request request{op, param, limits, bytes.size()};
  const bool ok =
      ask(op, param, limits, bytes, [&](auto& read) { return guard::readFrames(request, read, &out); });
  return ok ? std::move(out) : std::nullopt;
}

// A short answer (a count, a probe), whole.
template <typename Value, typename Read>
std::optional<Value> askSmall(guard::Op op, int param, const ImageLimits& limits, const std::string& bytes,
                              Read&& readValue) {
  std::optional<Value> out;
  ask(op, param, limits, bytes, [&](auto& read) {
    std::string answer(guard::maxAnswer({op, param, limits}), '\0');
    size_t got = 0;
    // The answer's length is known to the reader, not here: take what it holds.
    while (got < answer.size() && read(answer.data() + got, 1)) ++got;
    answer.resize(got);
    out = readValue(answer);
    return out.has_value();
  });
  return out;
}

// A picked picture's bytes: a regular file within the limit (a pipe or device is never read).
std::optional<std::string> fileBytes(const fs::path& file, const ImageLimits& limits) {
  const int fd = zavo::sys::open_regular(file.string(), O_RDONLY, 0, /*follow=*/true);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= limits.maxFileBytes) {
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
  return askFrames(guard::Op::frames, maxFrames, limits, bytes);
}

std::optional<ImageFrames> readImageFrames(const fs::path& file, int maxFrames, const ImageLimits& limits) {
  auto bytes = fileBytes(file, limits);
  return bytes ? decodeImageFrames(*bytes, maxFrames, limits) : std::nullopt;
}

QImage decodeStill(const std::string& bytes, int maxSide, const ImageLimits& limits) {
  if (maxSide < 1) return QImage();
  auto frames = askFrames(guard::Op::still, maxSide, limits, bytes);
  return frames && !frames->frames.empty() ? *frames->frames.front() : QImage();
}

int imageFrameCount(const fs::path& file, const ImageLimits& limits) {
  auto bytes = fileBytes(file, limits);
  if (!bytes) return 0;
  return askSmall<int>(guard::Op::count, 0, limits, *bytes, guard::readCount).value_or(0);
}

PictureProbe probePicture(const std::string& bytes) {
  return askSmall<PictureProbe>(guard::Op::probe, 0, ImageLimits{}, bytes, guard::readProbe).value_or(PictureProbe{});
}

bool framesDecode(const std::string& bytes, int count, const ImageLimits& limits) {
  auto answer = askSmall<int>(guard::Op::check, count, limits, bytes, [](const std::string& a) {
    auto n = guard::readCount(a);
    return n && *n <= 1 ? n : std::nullopt;
  });
  return answer == 1;
}

std::optional<std::string> checkPictureGuard() {
  QImage dot(1, 1, QImage::Format_ARGB32);
  dot.fill(Qt::red);
  QByteArray png;
  QBuffer out(&png);
  out.open(QIODevice::WriteOnly);
  dot.save(&out, "PNG");
  const QImage drawn = decodeStill(png.toStdString(), 1);
  if (!drawn.isNull() && drawn.pixel(0, 0) == qRgb(255, 0, 0)) return std::nullopt;
  const std::string program = pictureGuardProgram().string();
  switch (pictureGuardFault()) {
    case GuardFault::missing:
      return "安装不完整：缺少读取图片的程序 " + program;
    case GuardFault::broken:
      return "安装不完整：读取图片的程序 " + program + " 无法运行";
    case GuardFault::none:
      break;
  }
  return "读取图片的程序 " + program + " 没有画出测试图片";
}

}  // namespace zavo::ui
